/*
 * Puts the IM file cache, the download folder setting and the system's file actions behind one
 * object. `localPathOf` and `download` remember the metadata of documents by cache path; `open`
 * and `reveal` later get just a path and look it up there to decide whether the retained copy is
 * used. A path not remembered is handed on unchanged.
 */
#include "media/file_cache/im_file_access.h"

#include "media/file_cache/desktop_file_location.h"
#include "media/file_cache/im_file_actions.h"

namespace pelican {

ImFileCacheAccess::ImFileCacheAccess(
    ImFileCache* cache, const ImFileActions* actions, DesktopFileLocation* fileLocation)
    : m_cache(cache)
    , m_actions(actions)
    , m_fileLocation(fileLocation ? fileLocation : &DesktopFileLocation::instance())
{
}

// "application/pdf" that is neither voice nor VOD counts as a document, "image/png" does not.
bool ImFileCacheAccess::isDocument(const ImFileMeta& meta)
{
    return !meta.mime.startsWith(QLatin1String("image/")) && !meta.isVoice() && !meta.isVod();
}

std::optional<QString> ImFileCacheAccess::localPathOf(const ImFileMeta& meta)
{
    auto path = m_cache->localPathOf(meta.resourceId(), meta.size, meta.isVod(), meta.url);
    if (path && isDocument(meta))
        m_documents.insert(*path, meta);
    return path;
}

Task<std::optional<QString>> ImFileCacheAccess::download(
    ImFileMeta meta, ImFileCache::ProgressFn onProgress)
{
    // Taken before the first suspension: this object may go away during the download, and its
    // members may be touched afterwards only while the token holds.
    const auto life = m_life.token();
    auto downloading = m_cache->download(meta.url, meta.resourceId(), meta.size, meta.mime,
        meta.name, meta.isVod(), std::move(onProgress));
    const std::optional<QString> path = co_await std::move(downloading);
    if (!path || !life)
        co_return std::nullopt;
    if (!isDocument(meta))
        co_return path;
    // Remembered before the copy is tried, so a later `open` can retry a copy that failed here.
    m_documents.insert(*path, meta);
    try {
        auto retaining = retain(*path, meta);
        co_return co_await std::move(retaining);
    } catch (const std::exception&) {
        // The cache keeps its file; the download counts as failed.
    }
    co_return std::nullopt;
}

Task<QString> ImFileCacheAccess::retain(QString path, std::optional<ImFileMeta> meta)
{
    if (!meta || !isDocument(*meta))
        co_return path;
    auto retaining = m_fileLocation->retain(path, imFileSaveSuggestedName(path, meta->mime, meta->name));
    co_return co_await std::move(retaining);
}

Task<std::optional<QString>> ImFileCacheAccess::retainedTarget(QString path)
{
    const auto document = m_documents.constFind(path);
    // The metadata is copied out of the table, so changes to it during the wait do no harm.
    auto retaining = retain(path,
        document == m_documents.constEnd() ? std::nullopt : std::optional(*document));
    const auto life = m_life.token();
    QString target = co_await std::move(retaining);
    if (!life)
        co_return std::nullopt;
    co_return target;
}

Task<bool> ImFileCacheAccess::open(QString path, QString mime)
{
    try {
        auto retaining = retainedTarget(path);
        const auto target = co_await std::move(retaining);
        // `target` is tested first: it is empty when this object has gone, and `m_actions` must
        // not be read then.
        if (!target || !m_actions)
            co_return false;
        auto opening = m_actions->openImFile(*target, mime);
        co_return co_await std::move(opening);
    } catch (const std::exception&) {
    }
    co_return false;
}

Task<bool> ImFileCacheAccess::reveal(QString path)
{
    try {
        auto retaining = retainedTarget(path);
        const auto target = co_await std::move(retaining);
        // The same order as in `open`: no member is read once `target` is empty.
        if (!target || !m_actions)
            co_return false;
        auto revealing = m_actions->revealImFile(*target);
        co_return co_await std::move(revealing);
    } catch (const std::exception&) {
    }
    co_return false;
}

} // namespace pelican
