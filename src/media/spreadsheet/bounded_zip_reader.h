#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>

namespace pelican {

/// The ZIP layer of the spreadsheet preview, for untrusted archives: never reads outside the
/// buffer, bounds every entry and the total while inflating, refuses encryption, links, unsafe
/// names and other disks, and verifies every entry (sizes, CRC-32, no overlaps), also those the
/// preview never reads. Throws `SpreadsheetPreviewException`. Pure; any thread.
class BoundedZipReader {
public:
    static constexpr qsizetype kMaxArchiveBytes = 10485760;
    static constexpr qint64 kMaxEntryBytes = 8388608;
    static constexpr qint64 kMaxTotalBytes = 41943040;
    static constexpr int kMaxEntries = 2000;

    /// The file entries by name (directory entries are verified, not kept). With `keep`, only the
    /// files it accepts are kept; the others are verified all the same.
    static QHash<QString, QByteArray> unzip(
        const QByteArray& bytes, const std::function<bool(const QString&)>& keep = {});

    /// False when a path is empty, starts with "/", holds "\", ":", "%", "?", "#" or a control
    /// character, or has an empty, "." or ".." segment. With `directory` one trailing "/" is
    /// allowed (ZIP directory entries); without it a trailing "/" is refused.
    static bool isSafePath(const QString& path, bool directory);
};

} // namespace pelican
