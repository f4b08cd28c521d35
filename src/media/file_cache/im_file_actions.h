#pragma once

#include "core/task.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace pelican {

class ChannelHost;
class DesktopFileLocation;

/// The system dialogs and launcher the file actions use. The desktop serves them with the
/// system save dialog and the default applications; tests with fakes.
class ImFileActionsPlatform {
public:
    virtual ~ImFileActionsPlatform();
    /// The system save dialog opened in `startFolder` (the platform's choice when none),
    /// proposing `suggestedName` and offering one type (`typeLabel`, files ending in
    /// `extension`, dot included). None when cancelled.
    virtual Task<std::optional<QString>> pickSaveDestination(std::optional<QString> startFolder,
        QString suggestedName, QString typeLabel, QString extension)
        = 0;
    /// Opens `url` with the system's default application; the launcher's answer.
    virtual bool launch(const QUrl& url) = 0;
};

/// A safe file name for a copy of an IM file: the display name's last segment (else the path's,
/// else "文件"), characters Windows forbids and control characters as "_", no trailing dots or
/// blanks, "_" before a device name (CON, COM1, ...), and the payload extension unless it
/// already ends with it.
QString imFileSaveSuggestedName(const QString& path, const QString& mime, const QString& displayName);
/// The part of a media type before ";", trimmed; none when that is empty.
std::optional<QString> normalizeImFileMime(const std::optional<QString>& mime);

/// Save a copy, open, share and reveal a local file. Every action answers none or false on
/// failure and logs under "im-file"; none throws. Types that run or script on open
/// (`canOpenFileExternally`) are revealed instead, so a received "invoice.exe" never runs from a
/// click. UI thread; `host` and
/// `location` must outlive the actions.
class ImFileActions {
public:
    static constexpr auto kRevealChannel = "com.orbel.pelican/file_reveal";

    ImFileActions(std::shared_ptr<ImFileActionsPlatform> platform, ChannelHost* host,
        DesktopFileLocation* location = nullptr);

    /// The save dialog in the chosen download folder with the suggested name; none when
    /// cancelled or answered empty.
    Task<std::optional<QString>> pickImFileSaveDestination(QString suggestedName) const;
    /// Copies the file where the user chooses and marks the copy as from the internet; the saved
    /// path. The copy is made on a worker and replaces a file there in one step, so a failed save
    /// leaves it whole.
    Task<std::optional<QString>> saveImFileToPath(QString path, QString mime, QString displayName) const;
    Task<bool> saveImFile(QString path, QString mime, QString displayName) const;
    /// Opens the file with the default application; a type that runs or scripts on open (by the
    /// path's name or `mime`) is revealed instead.
    Task<bool> openImFile(QString path, QString mime = {}) const;
    /// The desktop has no share sheet: the file is offered through the save dialog.
    Task<bool> shareImFile(QString path, std::optional<QString> mime = std::nullopt) const;
    /// Shows the file in the file manager through the runner's "reveal"; true only when it
    /// answers true.
    Task<bool> revealImFile(QString path) const;

private:
    std::shared_ptr<ImFileActionsPlatform> m_platform;
    ChannelHost* m_host;
    DesktopFileLocation* m_location;
};

} // namespace pelican
