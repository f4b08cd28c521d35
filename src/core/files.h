#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace pelican {

/// Writes `bytes` to a sibling temporary file of its own ("<path>.<16 hex digits>.tmp", created
/// exclusively, so two writers of one path never share one), flushes it to the disk and moves it
/// over `path` in one step (rename on POSIX, a replacing MoveFileExW on Windows, long paths
/// included), so a failed write leaves the old file whole. Creates missing parent directories.
/// False on any failure; the temporary file is then gone.
bool writeFileAtomic(const QString& path, const QByteArray& bytes);

/// Removes, below `root` (at most `maxVisited` entries looked at), the temporaries of
/// `writeFileAtomic` last written more than `minAgeMs` before `nowMs` (epoch milliseconds, the
/// file system's own time): a writer that was killed left them. A live writer's temporary is
/// seconds old and stays. Gives how many went.
int removeStaleAtomicTemporaries(const QString& root, qint64 nowMs, qint64 minAgeMs, int maxVisited = 200000);

/// Tests only: while set, `writeFileAtomic` of a path for which `refuse` answers true fails as a
/// full disk would, before anything is written; null restores normal writes. Any thread.
void setAtomicWriteRefusalForTesting(std::function<bool(const QString& path)> refuse);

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
