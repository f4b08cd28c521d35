#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// The application's storage directories. Desktop has no external storage. Tests point every
/// directory below one root with a `PlatformPathsOverride` (documents, support, cache and temp
/// subfolders).
class PlatformPaths {
public:
    static QString documentsDir();
    static QString applicationSupportDir();
    static QString cacheDir();
    static QString temporaryDir();
    /// None on desktop platforms.
    static std::optional<QString> externalStorageDir();
};

/// Puts every `PlatformPaths` directory under `root` for its lifetime (tests). Overrides nest:
/// the innermost wins, and each restores the one before it.
class PlatformPathsOverride {
public:
    explicit PlatformPathsOverride(QString root);
    ~PlatformPathsOverride();
    PlatformPathsOverride(const PlatformPathsOverride&) = delete;
    PlatformPathsOverride& operator=(const PlatformPathsOverride&) = delete;

    const QString& root() const { return m_root; }

private:
    QString m_root;
    const PlatformPathsOverride* m_previous;
};

} // namespace pelican
