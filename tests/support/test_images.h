#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

namespace pelican::test {

/// The PNG bytes of a picture of `size` filled with `color`.
QByteArray pngBytes(QSize size, QColor color);

} // namespace pelican::test
