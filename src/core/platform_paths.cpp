#include "core/platform_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace pelican {

namespace {

QString& overrideRoot()
{
    static QString root;
    return root;
}

QString resolve(QStandardPaths::StandardLocation location, const QString& testName)
{
    if (!overrideRoot().isEmpty())
        return QDir(overrideRoot()).filePath(testName);
    return QStandardPaths::writableLocation(location);
}

} // namespace

QString PlatformPaths::documentsDir()
{
    return resolve(QStandardPaths::AppDataLocation, QStringLiteral("documents"));
}

QString PlatformPaths::applicationSupportDir()
{
    return resolve(QStandardPaths::AppLocalDataLocation, QStringLiteral("support"));
}

QString PlatformPaths::cacheDir()
{
    return resolve(QStandardPaths::CacheLocation, QStringLiteral("cache"));
}

QString PlatformPaths::temporaryDir()
{
    return resolve(QStandardPaths::TempLocation, QStringLiteral("tmp"));
}

std::optional<QString> PlatformPaths::externalStorageDir()
{
    return std::nullopt;
}

void PlatformPaths::setOverrideRoot(const QString& root)
{
    overrideRoot() = root;
}

} // namespace pelican
