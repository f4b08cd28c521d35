#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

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

    /// The file entries by name (directory entries are verified, not kept).
    static QHash<QString, QByteArray> unzip(const QByteArray& bytes);

    /// False when a path is empty, starts with "/", holds "\", ":", "%", "?", "#" or a control
    /// character, or has an empty, "." or ".." segment. With `directory` one trailing "/" is
    /// allowed (ZIP directory entries); without it a trailing "/" is refused.
    static bool isSafePath(const QString& path, bool directory);
};

} // namespace pelican
