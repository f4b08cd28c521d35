#pragma once

#include "auth/identity/principal_cache_namespace.h"
#include "core/completer.h"
#include "core/controller_base.h"
#include "core/json.h"
#include "core/required.h"
#include "core/task.h"
#include "media/files/local_file.h"
#include "protocol/im/sticker_cloud_snapshot.h"
#include "state/sticker/sticker_favorite.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace pelican {

class ImStickerApi;
struct BuiltinSticker;

/// What the sticker library is built with. The uploader and the downloader are hooks so the
/// library stays apart from the document service and the IM file cache.
struct StickerLibraryInputs {
    /// The favourites' cloud list the library syncs with.
    Required<std::shared_ptr<ImStickerApi>> client;
    PrincipalCacheNamespace ns;
    /// The configured IM base URL: each IM server keeps its own stickers.
    QString imBaseUrl {};
    /// The identity epoch test of the session; nothing is written once it answers false. None:
    /// always current.
    std::function<bool()> isIdentityCurrent {};
    /// Uploads the favourite's image to the document service; fails by throwing. None: a
    /// favourite that needs an upload fails to sync ("sticker file unavailable").
    std::function<Task<StickerUploadMemo>(StickerFavorite)> uploadFavorite {};
    /// Downloads a synced favourite's image and answers its local path; none: only local images.
    std::function<Task<std::optional<QString>>(StickerFavorite)> downloadFavorite {};
    /// Stops the running sticker uploads of this session (on dispose); none: nothing to stop.
    std::function<void()> cancelUploads {};
};

/// One principal's stickers on one IM server: the favourites kept in step with the cloud list
/// through a persistent journal of changes, the recently sent built-in stickers and the memo of
/// document uploads. Change-notifying; UI thread only; every operation is a no-op after
/// `dispose()`.
class StickerLibrary final : public ControllerBase {
    Q_OBJECT
public:
    static constexpr qint64 kMaxImageBytes = 5 * 1024 * 1024;
    static constexpr int kMaxRecents = 15;

    explicit StickerLibrary(StickerLibraryInputs options, QObject* parent = nullptr);
    ~StickerLibrary() override;

    /// Reads the files once; later calls return at once.
    void load();
    /// Starts a sync run unless one is running and answers the running one.
    SharedFuture<> refresh();
    /// Adds the image file as a favourite; never throws. Blank `docId` and `url` count as absent.
    StickerAddResult addFromFile(const QString& path, const QString& mime,
        std::optional<QString> docId = {}, std::optional<QString> url = {}, std::optional<int> w = {},
        std::optional<int> h = {});
    /// True when the favourite was there and its removal was recorded.
    bool remove(const QString& id);
    std::optional<StickerFavorite> favoriteById(const QString& id) const;
    void markBuiltinUsed(const QString& id);
    std::optional<StickerUploadMemo> uploadMemoFor(const QString& uploadKey) const;
    void rememberUpload(const QString& uploadKey, const QString& docId, qint64 size, const QString& url);

    using AssetLoader = std::function<std::optional<QByteArray>(const QString& assetPath)>;
    /// The built-in sticker as a file copy in the sticker directory (made on first use).
    std::optional<LocalFile> builtinLocalFile(const BuiltinSticker& sticker, const AssetLoader& loadAsset);
    /// The favourite's image as a file, downloaded first when it came from another device.
    Task<std::optional<LocalFile>> favoriteLocalFile(StickerFavorite favorite);
    /// The local path of the favourite's image, downloading a missing synced one; none once disposed.
    Task<std::optional<QString>> pathOf(StickerFavorite favorite);

    const std::vector<StickerFavorite>& favorites() const { return m_favorites; }
    const std::vector<QString>& builtinRecents() const { return m_recents; }
    const std::optional<QString>& syncMessage() const { return m_syncMessage; }
    int pendingChangeCount() const;
    bool isSyncing() const { return m_running.has_value(); }
    bool hasCloudSnapshot() const { return m_hasCloudSnapshot; }
    bool isJournalUnreadable() const { return m_journalUnreadable; }
    /// The journal as stored, oldest first (tests and diagnostics).
    const std::vector<Json>& pendingChanges() const { return m_pending; }
    /// The sticker directory of this principal and IM server.
    QString directory();

    void dispose() override;

private:
    bool isLive() const;
    Task<> runSync(Completer<> done);
    Task<> syncBody();
    Task<bool> sendChange(QString mutationId, std::set<QString>* failedIds);
    void endRunWithFailure(const std::exception_ptr& error);
    void loadFiles();
    void queueChange(const QString& id, const std::optional<StickerFavorite>& favorite, bool importOnly);
    void commitChange(const QString& id, const std::optional<StickerFavorite>& favorite);
    void rebuildFavorites();
    void writeJournal();
    Json* findChange(const QString& mutationId);
    void dropChange(const QString& mutationId);
    QString filePath(const QString& name);
    QString builtinCopyPath(const BuiltinSticker& sticker);

    StickerLibraryInputs m_options;
    std::vector<StickerFavorite> m_favorites;
    std::vector<QString> m_recents;
    std::map<QString, StickerUploadMemo> m_uploads;
    StickerCloudSnapshot m_cloud;
    bool m_hasCloudSnapshot = false;
    std::vector<Json> m_pending;
    std::optional<QString> m_syncMessage;
    bool m_journalUnreadable = false;
    std::optional<SharedFuture<>> m_running;
    bool m_loaded = false;
    QString m_directory;
};

} // namespace pelican
