#pragma once

#include "core/completer.h"
#include "core/task.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace pelican {

/// The download folder the user may choose on the desktop, kept in "file_location.json"
/// {"path"} of the application support directory. When a folder is chosen, downloaded documents
/// are copied into "<folder>/鹈鹕文件/<bucket>/<name>", one bucket per folder, source path and
/// content, so retaining the same download again copies nothing. A copy becomes visible only
/// through the rename of its complete temporary folder. One retain per source runs at a time; a
/// second one meanwhile joins it. UI thread; every file access (the preference, the checks, hashing and copying) runs
/// on a worker.
class DesktopFileLocation {
public:
    static constexpr auto kPreferenceFileName = "file_location.json";
    static constexpr auto kRetainedFolderName = "鹈鹕文件";

    /// Opens a URL in the system's default application; answers whether that worked.
    using Launcher = std::function<bool(const QUrl&)>;
    /// The system folder picker; none when cancelled.
    using FolderPicker = std::function<Task<std::optional<QString>>()>;

    /// The one setting of the application (made on first use). Paths are read from
    /// `PlatformPaths` at each call.
    static DesktopFileLocation& instance();

    DesktopFileLocation() = default;
    DesktopFileLocation(const DesktopFileLocation&) = delete;
    DesktopFileLocation& operator=(const DesktopFileLocation&) = delete;

    /// The chosen folder, none when none is chosen. Throws `FormatError` for a preference file
    /// that is no object or whose "path" is neither text nor null, `FileSystemError` when it
    /// cannot be read.
    Task<std::optional<QString>> current() const;
    /// The path to use for a downloaded file: the source itself when no folder is chosen, else
    /// its copy in the chosen folder, marked as from the internet. Throws `FileSystemError` "Selected directory is
    /// unavailable" or "Invalid file name", the file system's own failure, or `current`'s.
    Task<QString> retain(QString sourcePath, QString fileName);
    /// "principal_cache" in the documents directory: shown and opened when none is chosen.
    QString defaultFolder() const;
    /// Asks for a folder, checks it can be written and stores it; a cancel changes nothing.
    Task<> choose(FolderPicker pickFolder);
    /// Fails with `FileSystemError` unless a file can be written in `folder`.
    Task<> checkWritable(QString folder) const;
    /// Forgets the chosen folder.
    Task<> reset();
    /// Opens the chosen or default folder (creating the default one) with `launch`.
    Task<bool> openFolder(Launcher launch);

    QString preferencePath() const;

private:
    // Shared with each running retain: a setting other than the process's one (a test's) may go
    // while a copy runs, and the copy's end must not write into it.
    std::shared_ptr<QHash<QString, SharedFuture<QString>>> m_inFlight
        = std::make_shared<QHash<QString, SharedFuture<QString>>>();
};

} // namespace pelican
