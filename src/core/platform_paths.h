#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// The application's storage directories. Desktop has no external storage. Tests point every
/// directory below one root with `setOverrideRoot` (documents, support, cache, temp subfolders).
class PlatformPaths {
public:
    static QString documentsDir();
    static QString applicationSupportDir();
    static QString cacheDir();
    static QString temporaryDir();
    /// None on desktop platforms.
    static std::optional<QString> externalStorageDir();

    /// Tests: every directory lies under `root`; an empty root restores the platform's.
    static void setOverrideRoot(const QString& root);
};

} // namespace pelican
