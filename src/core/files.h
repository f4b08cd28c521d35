#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelican {

/// Writes `bytes` to a sibling "<path>.tmp", flushes it to the disk and moves it over `path` in
/// one step (rename on POSIX, a replacing MoveFileExW on Windows, long paths included), so a
/// failed write leaves the old file whole. Creates missing parent directories. False on any
/// failure.
bool writeFileAtomic(const QString& path, const QByteArray& bytes);

/// Writes `bytes` straight to `path` (for stores whose format asks for a direct write).
bool writeFileDirect(const QString& path, const QByteArray& bytes);

/// The file's bytes, or none when it is missing or unreadable.
std::optional<QByteArray> readFileIfPresent(const QString& path);

/// What `readFileBounded` found.
struct BoundedFileRead {
    enum class Status { Ok, Missing, TooLarge, Unreadable };
    Status status = Status::Missing;
    QByteArray bytes;
    bool ok() const { return status == Status::Ok; }
};

/// The file's bytes without ever holding more than `maxBytes + 1` of them: a larger file (also
/// one that grew while read) is `TooLarge`, a dangling link or a failed open or read
/// `Unreadable`. The answer reserves no more memory than its bytes, whatever the bound.
BoundedFileRead readFileBounded(const QString& path, qint64 maxBytes);

} // namespace pelican
