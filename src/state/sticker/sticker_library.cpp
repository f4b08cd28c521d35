/*
 * Keeps the user's favourite stickers on disk and reconciles them with the cloud list. A local
 * change joins a pending list, is written to sync.json and is then sent by a sync run, one change
 * after another. The visible favourites are the last cloud snapshot with the pending changes
 * applied on top. Changes load the files first; if that fails, m_journalUnreadable blocks later
 * writes to them. Coroutines take a life token and test it with the identity after a wait, since
 * either may have ended meanwhile.
 */
#include "state/sticker/sticker_library.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/spawn.h"
#include "media/files/im_file_types.h"
#include "net/im/im_sticker_api.h"
#include "protocol/im/im_api_exception.h"
#include "state/sticker/builtin_sticker.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace pelican {

namespace {

const QString kStickerSyncUnreadable = QStringLiteral("收藏同步记录读取失败，请保留本机数据后重试");
const QString kStickerLocalUnreadable = QStringLiteral("本机收藏读取失败，请保留本机数据后重试");
const QString kStickerConflict = QStringLiteral("该收藏已在另一台设备变更，已更新；如有需要请重新操作");
const QString kStickerLimit = QStringLiteral("云端最多收藏 500 张表情，请移除部分收藏后重试");
const QString kStickerRejected = QStringLiteral("部分收藏无法同步，可移除后重新收藏");
const QString kStickerChangeFailed = QStringLiteral("部分收藏尚未同步，可重试或移除后重新收藏");
const QString kStickerOffline = QStringLiteral("收藏尚未同步，联网后可重试");

QString stickerMutationId()
{
    // Becomes 48 hex digits. The id stays with its change in the journal, so a repeated send after
    // a restart carries the same one.
    QByteArray bytes(24, Qt::Uninitialized);
    for (auto& b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

QString stickerText(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? json::toQString(it->get<std::string>()) : QString();
}

bool stickerFlag(const Json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

/// Read a local file as JSON: none when absent, throws when present but not JSON.
std::optional<Json> stickerReadJson(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    // The file exists, so no bytes means a failed read. Taking it for absent would let loadFiles
    // start a new journal over the user's data.
    const auto bytes = readFileIfPresent(path);
    if (!bytes)
        throw FormatError(QStringLiteral("unreadable sticker file"));
    auto json = json::parseJson(*bytes);
    if (!json)
        throw FormatError(QStringLiteral("unreadable sticker file"));
    return json;
}

QString stickerSniffMime(const QByteArray& bytes)
{
    if (bytes.startsWith("\x89PNG"))
        return QStringLiteral("image/png");
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("image/jpeg");
    if (bytes.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    // RIFF is a container that other formats share, so bytes 8 to 11 must also read "WEBP". The
    // four bytes between hold a length and are not compared.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return {};
}

QString stickerExtension(const QString& mime, const QString& path)
{
    if (mime == QLatin1String("image/png"))
        return QStringLiteral("png");
    if (mime == QLatin1String("image/jpeg"))
        return QStringLiteral("jpg");
    if (mime == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    if (mime == QLatin1String("image/webp"))
        return QStringLiteral("webp");
    const auto name = fileNameOfPath(path);
    const auto dot = name.lastIndexOf(QLatin1Char('.'));
    // Excludes a leading dot, as in ".bmp", and a trailing one, as in "photo.".
    if (dot > 0 && dot < name.size() - 1) {
        const auto ext = name.mid(dot + 1).toLower();
        // Up to five ASCII letters or digits are accepted, because the result becomes part of a
        // stored file name: "photo.BMP" gives "bmp", while "photo.b~p" falls through to "img".
        const bool plain = ext.size() <= 5
            && std::all_of(ext.begin(), ext.end(), [](QChar c) {
                   return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                       || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
               });
        if (plain)
            return ext;
    }
    return QStringLiteral("img");
}

/// A sticker image as a file to send; the library's copies are never temporary.
LocalFile stickerFile(QString path, QString name, qint64 size, QString mime, std::optional<int> w, std::optional<int> h)
{
    LocalFile file;
    file.path = std::move(path);
    file.name = std::move(name);
    file.size = size;
    file.mime = std::move(mime);
    file.width = w;
    file.height = h;
    file.kind = QStringLiteral("sticker");
    return file;
}

} // namespace

StickerLibrary::StickerLibrary(StickerLibraryInputs options, QObject* parent)
    : ControllerBase(parent)
    , m_options(std::move(options))
{
}

StickerLibrary::~StickerLibrary() = default;

int StickerLibrary::pendingChangeCount() const
{
    return int(m_pending.size());
}

bool StickerLibrary::isLive() const
{
    // Without an identity callback, only disposal ends the library's life.
    return !isDisposed() && (!m_options.isIdentityCurrent || m_options.isIdentityCurrent());
}

QString StickerLibrary::directory()
{
    // Resolved on first use and then kept, so later calls do not consult the options again. The
    // first 16 hex digits of the URL's hash give each server its own directory without putting URL
    // characters into a path.
    if (m_directory.isEmpty()) {
        const auto server = QCryptographicHash::hash(m_options.imBaseUrl.toUtf8(), QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
        m_directory = m_options.ns.documentsDirectoryPath() + QStringLiteral("/stickers/")
            + QString::fromLatin1(server);
    }
    return m_directory;
}

QString StickerLibrary::filePath(const QString& name)
{
    return directory() + QLatin1Char('/') + name;
}

QString StickerLibrary::builtinCopyPath(const BuiltinSticker& sticker)
{
    return filePath(QStringLiteral("builtin/noto-v2/") + sticker.cacheFileName());
}

// Loading ------------------------------------------------------------------------------------

void StickerLibrary::load()
{
    if (m_loaded || isDisposed())
        return;
    loadFiles();
    // Set after a failed read too: loadFiles reports that through m_journalUnreadable and the
    // message, and the files are not tried again.
    m_loaded = true;
    notifyChanged();
}

void StickerLibrary::loadFiles()
{
    const auto syncPath = filePath(QStringLiteral("sync.json"));
    // Decides the source of the favourites. Once sync.json exists, favorites.json is no longer
    // read.
    const bool hasJournal = QFileInfo::exists(syncPath);
    std::vector<StickerFavorite> legacy;
    try {
        if (!hasJournal) {
            if (const auto list = stickerReadJson(filePath(QStringLiteral("favorites.json")));
                list && list->is_array()) {
                for (const auto& item : *list) {
                    auto favorite = StickerFavorite::fromJson(item);
                    // The first entry of an id wins; later duplicates are skipped.
                    const bool seen = favorite
                        && std::any_of(legacy.begin(), legacy.end(),
                            [&](const StickerFavorite& f) { return f.id == favorite->id; });
                    if (favorite && !seen)
                        legacy.push_back(std::move(*favorite));
                }
            }
        }
        if (const auto uploads = stickerReadJson(filePath(QStringLiteral("uploads.json")));
            uploads && uploads->is_object()) {
            for (const auto& [key, value] : uploads->items()) {
                auto memo = StickerUploadMemo::fromJson(value);
                if (!key.empty() && memo)
                    m_uploads.emplace(json::toQString(key), std::move(*memo));
            }
        }
        if (const auto recents = stickerReadJson(filePath(QStringLiteral("recents.json")));
            recents && recents->is_object()) {
            const auto it = recents->find("builtin");
            if (it != recents->end() && it->is_array()) {
                for (const auto& item : *it) {
                    // Entries past the limit are ignored and the stored order is kept, so the
                    // front of the list remains the latest used.
                    if (!item.is_string() || m_recents.size() >= size_t(kMaxRecents))
                        continue;
                    const auto id = json::toQString(item.get<std::string>());
                    if (!id.isEmpty() && std::find(m_recents.begin(), m_recents.end(), id) == m_recents.end())
                        m_recents.push_back(id);
                }
            }
        }
    } catch (const std::exception&) {
        // Half-read lists are thrown away, and the return skips the journal step, which would
        // otherwise write a new journal from incomplete data.
        m_journalUnreadable = true;
        m_syncMessage = kStickerLocalUnreadable;
        m_favorites.clear();
        m_uploads.clear();
        m_recents.clear();
        return;
    }
    try {
        if (hasJournal) {
            const auto journal = stickerReadJson(syncPath);
            // A missing version compares unequal to 1 as well, so it is refused like an unknown
            // one.
            if (!journal || !journal->is_object() || json::integerLiteral(journal->value("version", Json())) != 1)
                throw FormatError(QStringLiteral("sync version"));
            m_cloud = StickerCloudSnapshot::fromJson(journal->value("cloud", Json()));
            m_hasCloudSnapshot = stickerFlag(*journal, "has_snapshot");
            const auto pending = journal->find("pending");
            if (pending == journal->end() || !pending->is_array())
                throw FormatError(QStringLiteral("sync version"));
            for (const auto& change : *pending) {
                // One malformed change fails the whole journal. Skipping it would lose the user's
                // edit at the next write.
                if (!change.is_object())
                    throw FormatError(QStringLiteral("sync version"));
                m_pending.push_back(change);
            }
            rebuildFavorites();
        } else {
            m_favorites = legacy;
            // Queued from the back of the list: favourites A, B, C are sent as C, B, A. Each is
            // marked as an import, so that it gives way to what the cloud already has.
            for (auto it = legacy.rbegin(); it != legacy.rend(); ++it)
                queueChange(it->id, *it, true);
            writeJournal();
        }
    } catch (const std::exception&) {
        // A failed first write of the journal ends here as well, not only a failed read.
        m_journalUnreadable = true;
        m_syncMessage = kStickerSyncUnreadable;
    }
}

// Journal ------------------------------------------------------------------------------------

void StickerLibrary::queueChange(
    const QString& id, const std::optional<StickerFavorite>& favorite, bool importOnly)
{
    // Throws instead of returning, so that commitChange undoes its work and the caller reports
    // failure.
    if (m_journalUnreadable)
        throw StateError(QStringLiteral("unreadable sync journal"));
    const auto key = json::toStd(id);
    if (!favorite) {
        // An unsent change is superseded; one that may have reached the server stays.
        std::erase_if(m_pending,
            [&](const Json& c) { return c.value("id", std::string()) == key && !stickerFlag(c, "_sent"); });
    }
    // True when an earlier change to this same id is still queued. Its answer may move the
    // revision, so the snapshot's number cannot be relied on for the new change.
    const bool othersLeft = std::any_of(
        m_pending.begin(), m_pending.end(), [&](const Json& c) { return c.value("id", std::string()) == key; });
    Json change = Json::object();
    change["id"] = key;
    change["mutation_id"] = json::toStd(stickerMutationId());
    // An import expects revision 0. Otherwise, if the snapshot has revision 7 and nothing else is
    // queued for the id, the change expects 7. With no snapshot, or with an earlier change still
    // waiting, the field stays null and sendChange fills it in just before sending.
    if (importOnly)
        change["expected_revision"] = 0;
    else if (m_hasCloudSnapshot && !othersLeft)
        change["expected_revision"] = m_cloud.revisionOf(id);
    else
        change["expected_revision"] = nullptr;
    change["present"] = favorite.has_value();
    if (importOnly)
        change["import_only"] = true;
    if (favorite)
        change["favorite"] = favorite->toJson();
    m_pending.push_back(std::move(change));
}

void StickerLibrary::commitChange(const QString& id, const std::optional<StickerFavorite>& favorite)
{
    // Kept for the rollback below: if queueing or writing throws, both lists return to their
    // former state, and memory shows no change that the journal lacks.
    auto favorites = m_favorites;
    auto pending = m_pending;
    try {
        queueChange(id, favorite, false);
        std::vector<StickerFavorite> next;
        // The new favourite goes first and any older entry with its id is left out, which avoids a
        // full rebuild.
        if (favorite)
            next.push_back(*favorite);
        for (const auto& f : m_favorites)
            if (f.id != id)
                next.push_back(f);
        m_favorites = std::move(next);
        writeJournal();
    } catch (...) {
        m_favorites = std::move(favorites);
        m_pending = std::move(pending);
        throw;
    }
}

void StickerLibrary::rebuildFavorites()
{
    // Later writers win: cloud entries go in first, then the pending changes in queue order. With
    // A and B in the cloud and pending changes that remove A and add C, the result is B and C.
    std::map<QString, StickerFavorite> byId;
    for (const auto& entry : m_cloud.entries) {
        if (!entry.present)
            continue;
        auto favorite = entry.favorite ? StickerFavorite::fromJson(*entry.favorite) : std::nullopt;
        // A cloud favourite may come from another device, and its document reference is then the
        // only way to get the image. A pending one may lack it, as sendChange supplies it.
        if (!favorite || !favorite->hasSourceDoc())
            throw FormatError(QStringLiteral("Invalid cloud favorite"));
        byId.insert_or_assign(entry.id, std::move(*favorite));
    }
    for (const auto& change : m_pending) {
        const auto id = stickerText(change, "id");
        if (stickerFlag(change, "present")) {
            auto favorite = StickerFavorite::fromJson(change.value("favorite", Json()));
            if (!favorite)
                throw FormatError(QStringLiteral("Invalid pending favorite"));
            byId.insert_or_assign(id, std::move(*favorite));
        } else {
            byId.erase(id);
        }
    }
    std::vector<StickerFavorite> out;
    out.reserve(byId.size());
    for (auto& [id, favorite] : byId)
        out.push_back(std::move(favorite));
    // Newest first, with ties settled by id, so the same data gives the same order after a
    // restart.
    std::stable_sort(out.begin(), out.end(), [](const StickerFavorite& a, const StickerFavorite& b) {
        return a.addedAt != b.addedAt ? a.addedAt > b.addedAt : a.id < b.id;
    });
    // Assigned only at the end: a throw above leaves the previous list in place.
    m_favorites = std::move(out);
}

void StickerLibrary::writeJournal()
{
    if (m_journalUnreadable)
        throw StateError(QStringLiteral("unreadable sync journal"));
    Json journal = Json::object();
    journal["version"] = 1;
    journal["has_snapshot"] = m_hasCloudSnapshot;
    journal["cloud"] = m_cloud.toJson();
    journal["pending"] = Json::array();
    for (const auto& change : m_pending)
        journal["pending"].push_back(change);
    // The whole journal is rewritten each time. A failure must throw, because sendChange may not
    // send a change whose record did not reach the disk.
    if (!writeFileAtomic(filePath(QStringLiteral("sync.json")), json::writeCompact(journal)))
        throw StateError(QStringLiteral("sticker journal write failed"));
}

Json* StickerLibrary::findChange(const QString& mutationId)
{
    // The returned pointer refers into m_pending and is good only until that list changes. Code
    // that waits must look the change up again.
    const auto key = json::toStd(mutationId);
    for (auto& change : m_pending)
        if (change.value("mutation_id", std::string()) == key)
            return &change;
    return nullptr;
}

void StickerLibrary::dropChange(const QString& mutationId)
{
    const auto key = json::toStd(mutationId);
    // Matched by mutation id and not by sticker id, so a newer change to the same sticker
    // survives.
    std::erase_if(m_pending, [&](const Json& c) { return c.value("mutation_id", std::string()) == key; });
}

// Sync ---------------------------------------------------------------------------------------

SharedFuture<> StickerLibrary::refresh()
{
    Completer<> done;
    // Answers at once, so callers can wait on the result without testing for disposal first.
    if (!isLive()) {
        done.complete();
        return done.future();
    }
    // Callers during a run share its future. A change queued while the loop in syncBody is still
    // going is found by its next scan.
    if (m_running)
        return *m_running;
    // Set before the run starts, so that what it notifies already shows a running sync.
    m_running = done.future();
    // Taken before the completer is moved away, and kept apart from m_running, which the run
    // resets when it ends.
    auto future = done.future();
    spawn(runSync(std::move(done)));
    return future;
}

Task<> StickerLibrary::runSync(Completer<> done)
{
    const auto life = token();
    try {
        auto body = syncBody();
        co_await std::move(body);
    } catch (...) {
    }
    // When the token has lapsed, no member may be touched, yet the completer below still answers
    // those who wait.
    if (life) {
        // Cleared before the future completes, so a waiter that calls refresh again starts a new
        // run instead of receiving the finished one.
        m_running.reset();
        if (isLive())
            notifyChanged();
    }
    done.complete();
}

void StickerLibrary::endRunWithFailure(const std::exception_ptr& error)
{
    if (!isLive())
        return;
    bool limit = false;
    try {
        // Rethrown only to recover its type. The server's limit code has its own message; other
        // failures get the general one that suggests a retry.
        std::rethrow_exception(error);
    } catch (const ImApiException& e) {
        limit = e.code() == QLatin1String("sticker_limit");
    } catch (...) {
    }
    m_syncMessage = limit ? kStickerLimit : kStickerOffline;
}

Task<> StickerLibrary::syncBody()
{
    const auto life = token();
    load();
    // Ends before any request, and before the message that loadFiles set would be reset.
    if (!isLive() || m_journalUnreadable)
        co_return;
    // Fixes the path while the identity is still current, ahead of the first wait.
    directory();
    m_syncMessage.reset();
    notifyChanged();

    std::exception_ptr failure;
    try {
        auto listing = m_options.client->listStickerFavorites();
        auto cloud = co_await std::move(listing);
        if (!life || !isLive())
            co_return;
        m_cloud = std::move(cloud);
        m_hasCloudSnapshot = true;
        // Applies the unsent changes to the fresh list, so a local edit does not vanish from view
        // while it waits its turn.
        rebuildFavorites();
        writeJournal();
        notifyChanged();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (life)
            endRunWithFailure(failure);
        co_return;
    }

    // Holds mutation ids. Each change is tried at most once per run, which lets the loop end even
    // when a change stays in the queue.
    std::set<QString> attempted;
    // Holds sticker ids. If the first of two changes to A fails, the second waits for another run,
    // because it builds on the first; changes to B still go out.
    std::set<QString> failedIds;
    while (life && isLive()) {
        Json* next = nullptr;
        // The scan starts from the front each time, since the list may have changed during the
        // last wait.
        for (auto& change : m_pending) {
            if (!attempted.contains(stickerText(change, "mutation_id")) && !failedIds.contains(stickerText(change, "id"))) {
                next = &change;
                break;
            }
        }
        if (!next)
            break;
        // Only the id is carried on. The pointer would not survive changes to the list.
        const auto mutationId = stickerText(*next, "mutation_id");
        attempted.insert(mutationId);
        bool keepGoing = false;
        try {
            auto step = sendChange(mutationId, &failedIds);
            keepGoing = co_await std::move(step);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!life)
            co_return;
        if (failure) {
            endRunWithFailure(failure);
            co_return;
        }
        if (!keepGoing)
            co_return;
    }
}

/// One change of a run. False ends the run quietly; a throw ends it with a message.
Task<bool> StickerLibrary::sendChange(QString mutationId, std::set<QString>* failedIds)
{
    const auto life = token();
    // The change must still be in m_pending here; syncBody reads the id from there just before the
    // call.
    Json* change = findChange(mutationId);
    const auto id = stickerText(*change, "id");

    // An import yields to any cloud entry with its id, even one marked as not present, so an old
    // local list cannot bring back a sticker that was removed elsewhere.
    if (stickerFlag(*change, "import_only")
        && std::any_of(m_cloud.entries.begin(), m_cloud.entries.end(),
            [&](const StickerCloudEntry& e) { return e.id == id; })) {
        dropChange(mutationId);
        rebuildFavorites();
        writeJournal();
        co_return true;
    }

    std::exception_ptr stepFailure;
    std::exception_ptr refusal;
    try {
        if (stickerFlag(*change, "present")) {
            auto favorite = StickerFavorite::fromJson(change->value("favorite", Json()));
            if (!favorite)
                throw FormatError(QStringLiteral("Invalid pending favorite"));
            // The document reference is taken from the favourite itself if it has one, then from a
            // remembered upload, and only then from a new upload.
            if (!favorite->hasSourceDoc()) {
                auto memo = uploadMemoFor(favorite->uploadKey());
                if (!memo) {
                    if (!m_options.uploadFavorite)
                        throw StateError(QStringLiteral("sticker file unavailable"));
                    auto upload = m_options.uploadFavorite(*favorite);
                    memo = co_await std::move(upload);
                    if (!life || !isLive())
                        co_return false;
                    // The sticker may have been removed during the upload, which drops its unsent
                    // change. Nothing is left to send, but the run goes on.
                    if (!findChange(mutationId))
                        co_return true;
                }
                // Stored before the change is sent, so that a failed send does not cost a second
                // upload.
                rememberUpload(favorite->uploadKey(), memo->docId, memo->size, memo->url);
                if (!isLive())
                    co_return false;
                favorite->docId = memo->docId;
                favorite->url = memo->url;
                favorite->size = memo->size;
                // Looked up afresh, because the list may have been altered during the upload and
                // the old pointer may no longer hold.
                change = findChange(mutationId);
                (*change)["favorite"] = favorite->toJson();
            }
        }
        // Left empty by queueChange. The revision can be read now because the earlier changes to
        // this id have been answered and m_cloud includes their result.
        if (change->value("expected_revision", Json()).is_null())
            (*change)["expected_revision"] = m_cloud.revisionOf(id);
        (*change)["_sent"] = true;
        // The mark is on disk before the request leaves. After a crash the change is then known as
        // one the server may have applied, and queueChange will not discard it.
        writeJournal();

        // The mark is local bookkeeping, so it is taken out of the copy that is sent.
        Json request = *change;
        request.erase("_sent");
        auto sending = m_options.client->setStickerFavorite(std::move(request));
        auto cloud = co_await std::move(sending);
        if (!life || !isLive())
            co_return false;
        // The answer is a complete snapshot. It replaces the old one, and the change it confirms
        // leaves the queue.
        m_cloud = std::move(cloud);
        dropChange(mutationId);
    } catch (const ImApiException&) {
        // Kept for later because co_await is not allowed inside a handler, and the conflict case
        // below has to wait for a new listing.
        refusal = std::current_exception();
    } catch (const std::exception&) {
        stepFailure = std::current_exception();
    }
    // Also covers a failure that arrived after the library or identity had ended; the results are
    // then ignored.
    if (!life || !isLive())
        co_return false;

    if (refusal) {
        std::optional<QString> code;
        std::optional<int> status;
        try {
            std::rethrow_exception(refusal);
        } catch (const ImApiException& e) {
            code = e.code();
            status = e.status();
        }
        // The other device's version wins: a new listing is fetched and the local change is
        // dropped. If the listing fails too, the exception leaves this method and syncBody ends
        // the run with a message.
        if (code == QLatin1String("sticker_conflict")) {
            auto listing = m_options.client->listStickerFavorites();
            auto cloud = co_await std::move(listing);
            if (!life || !isLive())
                co_return false;
            m_cloud = std::move(cloud);
            dropChange(mutationId);
            m_syncMessage = kStickerConflict;
        } else if (code == QLatin1String("sticker_limit") || status == 400) {
            // The change was refused, so it counts as unsent again and a later removal of the
            // sticker may simply discard it. It stays queued for another run.
            if (auto* c = findChange(mutationId))
                (*c)["_sent"] = false;
            failedIds->insert(id);
            m_syncMessage = code == QLatin1String("sticker_limit") ? kStickerLimit : kStickerRejected;
        } else {
            // Other service errors end the whole run. The change keeps its mark and its place in
            // the queue for the next one.
            std::rethrow_exception(refusal);
        }
    } else if (stepFailure) {
        // A failure outside the service's own errors, such as a missing file, holds back only this
        // sticker; the run continues with the others.
        failedIds->insert(id);
        m_syncMessage = kStickerChangeFailed;
    }
    // Shared by the outcomes that let the run continue, so the visible list, the journal and the
    // listeners agree before the next change is sent.
    rebuildFavorites();
    writeJournal();
    notifyChanged();
    co_return true;
}

// Changes ------------------------------------------------------------------------------------

StickerAddResult StickerLibrary::addFromFile(const QString& path, const QString& mime,
    std::optional<QString> docId, std::optional<QString> url, std::optional<int> w, std::optional<int> h)
{
    const StickerAddResult failed;
    if (isDisposed())
        return failed;
    try {
        load();
        if (!QFileInfo(path).isFile())
            return failed;
        const auto read = readFileBounded(path, kMaxImageBytes);
        if (read.status == BoundedFileRead::Status::TooLarge)
            return { StickerAddStatus::TooLarge, std::nullopt };
        if (!read.ok() || read.bytes.isEmpty())
            return failed;
        const auto& bytes = read.bytes;
        // The id is the hash of the content, so the same picture under another name or path is
        // found as already present.
        const auto id = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        if (auto existing = favoriteById(id))
            return { StickerAddStatus::Exists, existing };

        auto type = mime.trimmed().toLower();
        // "image/" alone has 6 characters and names no format, so it falls back to the file name
        // like any type that is not an image.
        if (!type.startsWith(QLatin1String("image/")) || type.size() <= 6)
            type = mimeOfName(path);
        // The bytes outrank both the caller's type and the name: a JPEG called "a.png" is stored
        // with the extension "jpg".
        if (const auto sniffed = stickerSniffMime(bytes); !sniffed.isEmpty())
            type = sniffed;
        if (!type.startsWith(QLatin1String("image/")))
            return failed;
        const auto name = id + QLatin1Char('.') + stickerExtension(type, path);
        const auto target = filePath(name);
        // The name contains the content hash, so an existing file is taken to hold this image.
        // Writing the file before the commit means that a journalled favourite already has its
        // picture on disk.
        if (!QFileInfo::exists(target) && !writeFileAtomic(target, bytes))
            return failed;

        StickerFavorite favorite;
        favorite.id = id;
        favorite.file = name;
        favorite.mime = type;
        favorite.size = bytes.size();
        // A width or height below 1 is dropped, matching what fromJson accepts.
        favorite.w = w && *w >= 1 ? w : std::nullopt;
        favorite.h = h && *h >= 1 ? h : std::nullopt;
        if (docId && !docId->trimmed().isEmpty())
            favorite.docId = docId;
        if (url && !url->trimmed().isEmpty())
            favorite.url = url;
        // Microseconds to the milliseconds that the favourite stores.
        favorite.addedAt = clock().nowMicros() / 1000;
        if (!isLive())
            return failed;
        commitChange(id, favorite);
        notifyChanged();
        // Not waited for: Added means that the favourite is saved on this device, while the cloud
        // follows later.
        refresh();
        return { StickerAddStatus::Added, favorite };
    } catch (const std::exception&) {
        return failed;
    }
}

bool StickerLibrary::remove(const QString& id)
{
    if (isDisposed())
        return false;
    try {
        load();
        if (!favoriteById(id))
            return false;
        directory();
        if (!isLive())
            return false;
        // Only the list entry goes. The image file stays, and adding the same picture again reuses
        // it.
        commitChange(id, std::nullopt);
        notifyChanged();
        refresh();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<StickerFavorite> StickerLibrary::favoriteById(const QString& id) const
{
    // Hands out a copy, which stays valid when the list is rebuilt.
    for (const auto& f : m_favorites)
        if (f.id == id)
            return f;
    return std::nullopt;
}

void StickerLibrary::markBuiltinUsed(const QString& id)
{
    if (isDisposed() || id.isEmpty())
        return;
    load();
    // Moves the id to the front without repeating it: using c in a, b, c gives c, a, b. The resize
    // below then cuts the least recent.
    std::erase(m_recents, id);
    m_recents.insert(m_recents.begin(), id);
    if (m_recents.size() > size_t(kMaxRecents))
        m_recents.resize(kMaxRecents);
    notifyChanged();
    // After a failed read the files are left as they are, for whoever recovers them.
    if (m_journalUnreadable)
        return;
    Json list = Json::array();
    for (const auto& r : m_recents)
        list.push_back(json::toStd(r));
    Json recents = Json::object();
    recents["builtin"] = std::move(list);
    // The result is ignored: after a failed write the order still holds in memory, and the next
    // use writes the full list again.
    writeFileAtomic(filePath(QStringLiteral("recents.json")), json::writeCompact(recents));
}

std::optional<StickerUploadMemo> StickerLibrary::uploadMemoFor(const QString& uploadKey) const
{
    const auto it = m_uploads.find(uploadKey);
    return it == m_uploads.end() ? std::nullopt : std::optional(it->second);
}

void StickerLibrary::rememberUpload(const QString& uploadKey, const QString& docId, qint64 size, const QString& url)
{
    // Refuses incomplete memos, which could not serve as a reference later.
    if (isDisposed() || uploadKey.isEmpty() || docId.trimmed().isEmpty() || url.trimmed().isEmpty() || size <= 0)
        return;
    load();
    m_uploads.insert_or_assign(uploadKey, StickerUploadMemo { docId, url, size });
    // The memo is still used in memory, so this session avoids a repeated upload even though the
    // file is left alone.
    if (m_journalUnreadable)
        return;
    Json uploads = Json::object();
    for (const auto& [key, memo] : m_uploads)
        uploads[json::toStd(key)] = memo.toJson();
    writeFileAtomic(filePath(QStringLiteral("uploads.json")), json::writeCompact(uploads));
}

// Files --------------------------------------------------------------------------------------

std::optional<LocalFile> StickerLibrary::builtinLocalFile(const BuiltinSticker& sticker, const AssetLoader& loadAsset)
{
    if (isDisposed())
        return std::nullopt;
    const auto path = builtinCopyPath(sticker);
    QFileInfo info(path);
    // A zero-byte copy counts as missing and is written again from the asset.
    if (!info.isFile() || info.size() == 0) {
        const auto bytes = loadAsset ? loadAsset(sticker.assetPath()) : std::nullopt;
        if (!bytes || bytes->isEmpty() || !writeFileAtomic(path, *bytes))
            return std::nullopt;
        // QFileInfo caches what it read, so without this the size below would be the one from
        // before the write.
        info.refresh();
    }
    return stickerFile(path, sticker.fileName(), info.size(), sticker.mime, sticker.pixelSize, sticker.pixelSize);
}

Task<std::optional<QString>> StickerLibrary::pathOf(StickerFavorite favorite)
{
    const auto life = token();
    if (isDisposed())
        co_return std::nullopt;
    // Returned without a look at the disk; builtinLocalFile is what creates the copy.
    if (const auto* sticker = favorite.builtin())
        co_return builtinCopyPath(*sticker);
    QString path = filePath(favorite.file);
    if (!QFileInfo::exists(path) && favorite.hasSourceDoc() && m_options.downloadFavorite && isLive()) {
        auto download = m_options.downloadFavorite(favorite);
        const auto downloaded = co_await std::move(download);
        if (!life || !isLive())
            co_return std::nullopt;
        // When the download yields nothing, the local path is returned although no file is there,
        // and favoriteLocalFile turns that into none.
        if (downloaded)
            path = *downloaded;
    }
    co_return path;
}

Task<std::optional<LocalFile>> StickerLibrary::favoriteLocalFile(StickerFavorite favorite)
{
    const auto life = token();
    std::optional<QString> path;
    try {
        auto lookup = pathOf(favorite);
        path = co_await std::move(lookup);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // The path may come from a wait, so the library is tested again before the file is examined.
    if (!life || isDisposed() || !path)
        co_return std::nullopt;
    const QFileInfo info(*path);
    if (!info.isFile())
        co_return std::nullopt;
    co_return stickerFile(*path, favorite.wireName(), info.size(), favorite.mime, favorite.w, favorite.h);
}

void StickerLibrary::dispose()
{
    if (isDisposed())
        return;
    if (m_options.cancelUploads)
        guarded(m_options.cancelUploads);
    // Drops only the shared handle. A run in progress owns its completer and answers its waiters
    // when it ends.
    m_running.reset();
    ControllerBase::dispose();
}

} // namespace pelican
