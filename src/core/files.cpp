#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace pelican {

namespace {

bool ensureParent(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

} // namespace

bool writeFileAtomic(const QString& path, const QByteArray& bytes)
{
    if (!ensureParent(path))
        return false;
    const QString tmp = path + QStringLiteral(".tmp");
    {
        QFile file(tmp);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            file.close();
            QFile::remove(tmp);
            return false;
        }
        file.close();
    }
    // std::rename replaces the target in one step where QFile::rename would refuse.
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        return false;
    }
    return true;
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

} // namespace pelican
