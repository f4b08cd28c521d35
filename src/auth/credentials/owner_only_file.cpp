#include "auth/credentials/owner_only_file.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace pelican {

namespace {

struct FileFacts {
    qint64 size = 0;
    QDateTime modified;
};

/// The facts of a regular file readable by its owner only; none otherwise.
std::optional<FileFacts> ownerOnlyFacts(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    // The "User" flags describe the current user, not the mode bits: leave them out.
    constexpr auto modeBits = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if ((info.permissions() & modeBits) != (QFile::ReadOwner | QFile::WriteOwner))
        return std::nullopt;
    return FileFacts { info.size(), info.lastModified() };
}

} // namespace

std::optional<QByteArray> readOwnerOnlyFile(
    const QString& path, qint64 maxBytes, const std::function<void()>& afterRead)
{
    const auto before = ownerOnlyFacts(path);
    if (!before || before->size < 1 || before->size > maxBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(maxBytes + 1);
    file.close();
    if (afterRead)
        afterRead();
    const auto after = ownerOnlyFacts(path);
    if (!after || after->size != before->size || after->modified != before->modified)
        return std::nullopt;
    if (bytes.isEmpty() || bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

} // namespace pelican
