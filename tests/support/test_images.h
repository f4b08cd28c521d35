#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace pelican::test {

/// The PNG bytes of a picture of `size` filled with `color`.
QByteArray pngBytes(QSize size, QColor color);

/// The JPEG bytes of `image` with an EXIF APP1 segment that records `orientation` (1 to 8): a
/// photo as a camera held sideways stores it.
QByteArray jpegWithOrientation(const QImage& image, int orientation);

} // namespace pelican::test
