#include "core/files.h"

#include "core/file_replace.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <mutex>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pelican {

namespace {

constexpr qint64 kBoundedReadChunk = 1024 * 1024;
/// Names tried when a drawn temporary name is taken: only another writer's live file or a
/// leftover of a killed one can hold it.
constexpr int kTemporaryNameTries = 8;

std::mutex& refusalMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<bool(const QString&)>& refusal()
{
    static std::function<bool(const QString&)> refuse;
    return refuse;
}

bool refusedForTesting(const QString& path)
{
    const std::lock_guard lock(refusalMutex());
    return refusal() && refusal()(path);
}

QString temporaryNameFor(const QString& path)
{
    return path + u'.'
        + QStringLiteral("%1").arg(
            QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
        + QStringLiteral(".tmp");
}

bool ensureParent(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

#ifndef _WIN32
bool writeAllTo(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Makes the rename itself durable; file systems that cannot sync a directory are left as they are.
void syncDirectory(const QByteArray& dir)
{
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

FileReplaceOutcome replacePosix(const QString& path, const QString& tmp, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = QFile::encodeName(tmp);
    // Exclusive: a name another writer holds is left to it.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? FileReplaceOutcome::TemporaryTaken : FileReplaceOutcome::Failed;
    // The bytes reach the disk before the target's name points at them.
    bool ok = writeAllTo(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return FileReplaceOutcome::Failed;
    }
    syncDirectory(QFile::encodeName(QFileInfo(path).absolutePath()));
    return FileReplaceOutcome::Replaced;
}
#endif

} // namespace

bool writeFileAtomic(const QString& path, const QByteArray& bytes)
{
    if (refusedForTesting(path) || !ensureParent(path))
        return false;
#ifdef _WIN32
    const QString target
        = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
#else
    const QString& target = path;
#endif
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const QString tmp = temporaryNameFor(target);
#ifdef _WIN32
        const FileReplaceOutcome outcome = replaceFileWithBytes(
            target.toStdU16String(), tmp.toStdU16String(), bytes.constData(), size_t(bytes.size()));
#else
        const FileReplaceOutcome outcome = replacePosix(target, tmp, bytes);
#endif
        if (outcome != FileReplaceOutcome::TemporaryTaken)
            return outcome == FileReplaceOutcome::Replaced;
    }
    return false;
}

int removeStaleAtomicTemporaries(const QString& root, qint64 nowMs, qint64 minAgeMs, int maxVisited)
{
    // "<name>.<16 hex digits>.tmp", as `temporaryNameFor` makes them.
    const auto isTemporary = [](const QString& name) {
        constexpr qsizetype kTail = 1 + 16 + 4;
        if (name.size() <= kTail || !name.endsWith(u".tmp") || name.at(name.size() - kTail) != u'.')
            return false;
        for (qsizetype i = name.size() - kTail + 1; i < name.size() - 4; ++i) {
            const QChar c = name.at(i);
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
                return false;
        }
        return true;
    };
    int removed = 0;
    int visited = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext() && visited++ < maxVisited) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!isTemporary(info.fileName()))
            continue;
        const qint64 written = info.lastModified().toMSecsSinceEpoch();
        if (nowMs - written > minAgeMs && QFile::remove(info.filePath()))
            ++removed;
    }
    return removed;
}

void setAtomicWriteRefusalForTesting(std::function<bool(const QString& path)> refuse)
{
    const std::lock_guard lock(refusalMutex());
    refusal() = std::move(refuse);
}

bool writeFileDirect(const QString& path, const QByteArray& bytes)
{
    if (!ensureParent(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

std::optional<QByteArray> readFileIfPresent(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

BoundedFileRead readFileBounded(const QString& path, qint64 maxBytes)
{
    using Status = BoundedFileRead::Status;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return { Status::Missing, {} };
    if (info.size() > maxBytes)
        return { Status::TooLarge, {} };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { Status::Unreadable, {} };
    // Room for the measured length and one byte more: a read of the whole bound would reserve
    // it at once, and the answer would keep that reservation however short the file.
    QByteArray bytes = file.read(std::min(info.size(), maxBytes) + 1);
    while (bytes.size() <= maxBytes && file.error() == QFileDevice::NoError) {
        // The file grew since it was measured (or reports no size): read on up to the bound.
        const QByteArray more
            = file.read(std::min(kBoundedReadChunk, maxBytes + 1 - qint64(bytes.size())));
        if (more.isEmpty())
            break;
        bytes.append(more);
    }
    if (file.error() != QFileDevice::NoError)
        return { Status::Unreadable, {} };
    if (bytes.size() > maxBytes)
        return { Status::TooLarge, {} };
    bytes.squeeze();
    return { Status::Ok, std::move(bytes) };
}

} // namespace pelican
