#pragma once

#include "core/life_guard.h"
#include "core/task.h"
#include "media/file_cache/im_file_cache.h"
#include "protocol/im/im_file_meta.h"

#include <QHash>
#include <QString>

#include <optional>

namespace pelican {

class DesktopFileLocation;
class ImFileActions;

/// The per-session front of the IM file cache for rooms, message rows and the desktop shell:
/// turns a message's file metadata into cache calls and, when the user chose a download folder,
/// hands out the copy of a document there (images, voice messages and videos stay in the
/// cache). Never throws. UI thread; the cache, actions and location must outlive it. Without
/// actions (no screen) opening and revealing answer false; without a location the process's
/// own setting serves.
class ImFileCacheAccess {
public:
    ImFileCacheAccess(ImFileCache* cache, const ImFileActions* actions,
        DesktopFileLocation* fileLocation = nullptr);

    ImFileCache* cache() const { return m_cache; }

    /// The cache path of the file when it is cached and consistent.
    std::optional<QString> localPathOf(const ImFileMeta& meta);
    /// The downloaded file: the download folder's copy for a document when a folder is chosen
    /// (none when that copy fails), else the cache path.
    Task<std::optional<QString>> download(ImFileMeta meta, ImFileCache::ProgressFn onProgress = {});
    /// Opens the file, a remembered document through its retained copy.
    Task<bool> open(QString path, QString mime);
    /// Reveals the file, a remembered document through its retained copy.
    Task<bool> reveal(QString path);

    /// Not an image, not a voice message and not on the cloud VOD.
    static bool isDocument(const ImFileMeta& meta);

private:
    Task<QString> retain(QString path, std::optional<ImFileMeta> meta);
    /// The path to hand on, or nothing when this access went away meanwhile.
    Task<std::optional<QString>> retainedTarget(QString path);

    ImFileCache* m_cache;
    const ImFileActions* m_actions;
    DesktopFileLocation* m_fileLocation;
    QHash<QString, ImFileMeta> m_documents;
    LifeGuard m_life;
};

} // namespace pelican
