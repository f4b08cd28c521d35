/*
 * Answers each storage directory from QStandardPaths, or from the innermost live
 * `PlatformPathsOverride`. Paths are only computed here; no directory is created.
 */
#include "core/platform_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace pelican {

namespace {

const PlatformPathsOverride* g_pathsOverride = nullptr;

QString resolve(QStandardPaths::StandardLocation location, const QString& testName)
{
    // With an override rooted at "/t", `cacheDir` gives "/t/cache" and the standard location is
    // not asked.
    if (g_pathsOverride)
        return QDir(g_pathsOverride->root()).filePath(testName);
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

PlatformPathsOverride::PlatformPathsOverride(QString root)
    : m_root(std::move(root))
    , m_previous(g_pathsOverride)
{
    g_pathsOverride = this;
}

// Overrides must end in the reverse order of their making, as scoped locals do; otherwise the
// global would point at one already destroyed.
PlatformPathsOverride::~PlatformPathsOverride() { g_pathsOverride = m_previous; }

} // namespace pelican
