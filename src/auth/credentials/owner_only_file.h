#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// The bytes of a private file another local program wrote for us: `path` must be a regular
/// file of 1 to `maxBytes` bytes whose permission bits are exactly owner read and write (0600),
/// and after reading it must still be one, with the same size, modification time and
/// permissions. None on any failure. `afterRead` runs between the read and the second check
/// (tests change the file there).
std::optional<QByteArray> readOwnerOnlyFile(
    const QString& path, qint64 maxBytes, const std::function<void()>& afterRead = {});

} // namespace pelican
