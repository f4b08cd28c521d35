/*
 * Keeps failed sends in one JSON file that is read, changed in memory and rewritten whole for each
 * change. A public call puts its paths and arguments into a step on the state's serial queue; the
 * step checks the closed flag and hands the file work to the worker pool. There the process mutex
 * and a lock file cover the whole read, change and write, so no change works from an outdated
 * list. Application-made files are copied to a separate folder before the list names them, and a
 * replaced or forgotten send loses its copy after the new list is written.
 */
#include "state/im/im_failed_send_store.h"

#include "core/files.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/platform_paths.h"
#include "core/serial_queue.h"
#include "core/worker_pool.h"
#include "log/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

using Sends = std::vector<ImFailedSend>;

// Two stores over one file change it one at a time: neither drops what the other added.
QMutex& failedSendFileLock()
{
    // One mutex for the whole process whatever the path, so stores over different files wait for
    // each other as well.
    static QMutex lock;
    return lock;
}

/// A lock whose writer died is taken over at once when the lock names it, else after this long
/// (a writer killed while it wrote the lock file itself).
constexpr int kStaleLockMs = 15000;
/// A live writer holds the lock for one read and one write; a wait past this gives up.
constexpr int kLockWaitMs = 40000;

/// The process-local mutex, then a lock file beside the store, so two client processes over one
/// profile change the file one at a time too.
class FailedSendFileGuard {
public:
    explicit FailedSendFileGuard(const QString& path)
        : m_local(&failedSendFileLock())
        , m_file(path + u".lock"_s)
    {
        m_file.setStaleLockTime(kStaleLockMs);
        // The lock file lies beside the store, whose folder may not be there yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The wait is longer than the stale time, so a lock file abandoned just before this call
        // reaches 15 s of age and can be taken over before the 40 s run out.
        m_locked = m_file.tryLock(kLockWaitMs);
        if (!m_locked)
            Log::w(u"store"_s, u"failed sends lock unavailable error="_s + QString::number(int(m_file.error())));
    }
    // Must be asked before the file is touched: after a failed wait the guard still exists and
    // holds the mutex, but not the lock file.
    bool locked() const { return m_locked; }

private:
    // Declaration order matters: the mutex is taken before the lock file and, as members are
    // destroyed in reverse, released after it.
    QMutexLocker<QMutex> m_local;
    QLockFile m_file;
    bool m_locked = false;
};

// Applied both before a send is kept and when an entry is read back. A "file" send may have an
// empty text only while it names a local file with path, name and a size above 0; with a text it
// passes without one. A "text" or "rich" send that carries a file is refused.
bool sendIsKeepable(const ImFailedSend& s)
{
    const bool file = s.msgType == u"file"_s;
    const bool hasFile = s.file && !s.file->path.isEmpty() && !s.file->name.isEmpty() && s.file->size > 0;
    return !s.roomId.isEmpty() && !s.clientMsgId.isEmpty() && (!s.text.isEmpty() || (file && hasFile))
        && s.text.size() <= ImFailedSendStore::kMaxTextUnits
        && (s.msgType == u"text"_s || s.msgType == u"rich"_s || file) && (file || !s.file)
        && s.mentions.size() <= std::size_t(ImFailedSendStore::kMaxMentions);
}

// Unset optionals are left out instead of written as null, because the reader takes a present key
// as a value it must be able to parse.
Json fileJson(const LocalFile& f)
{
    Json out = Json::object();
    out["path"] = json::toStd(f.path);
    out["name"] = json::toStd(f.name);
    out["size"] = f.size;
    out["mime"] = json::toStd(f.mime);
    if (f.kind)
        out["kind"] = json::toStd(*f.kind);
    if (f.durationMs)
        out["duration_ms"] = *f.durationMs;
    if (f.width)
        out["width"] = *f.width;
    if (f.height)
        out["height"] = *f.height;
    out["owned"] = f.ownedTemporary;
    return out;
}

// Throws when a required field is missing or malformed; sendFromJson catches that and drops the
// entire send, not just its file.
LocalFile fileFromJson(const Json& j)
{
    LocalFile f;
    f.path = json::requireString(j, "path");
    f.name = json::requireString(j, "name");
    f.size = json::requireInt(j, "size");
    f.mime = json::stringOr(j, "mime");
    if (j.contains("kind"))
        f.kind = json::requireString(j, "kind");
    if (j.contains("duration_ms"))
        f.durationMs = json::requireInt(j, "duration_ms");
    // Clamped before narrowing to int: a stored 3000000000 becomes 1048576 instead of wrapping,
    // and a negative width becomes 0.
    if (j.contains("width"))
        f.width = int(std::clamp<qint64>(json::requireInt(j, "width"), 0, 1 << 20));
    if (j.contains("height"))
        f.height = int(std::clamp<qint64>(json::requireInt(j, "height"), 0, 1 << 20));
    // Anything but true, a missing field included, reads as not owned, so isOwnCopy will not offer
    // the file for deletion.
    f.ownedTemporary = json::fieldOrNull(j, "owned") == true;
    return f;
}

Json replyJson(const ImReplyDraft& r)
{
    Json out = Json::object();
    out["msg_id"] = r.msgId;
    out["room_seq"] = r.roomSeq;
    out["sender_principal"] = json::toStd(r.senderPrincipal);
    out["sender_display"] = json::toStd(r.senderDisplay);
    out["excerpt"] = json::toStd(r.excerpt);
    return out;
}

Json sendJson(const ImFailedSend& s)
{
    Json out = Json::object();
    out["room_id"] = json::toStd(s.roomId);
    out["client_msg_id"] = json::toStd(s.clientMsgId);
    out["text"] = json::toStd(s.text);
    out["msg_type"] = json::toStd(s.msgType);
    out["created_at"] = s.createdAtMicros;
    // Written even when empty, since sendFromJson requires the array.
    Json mentions = Json::array();
    for (const ImMention& m : s.mentions)
        mentions.push_back(m.toJson());
    out["mentions"] = std::move(mentions);
    if (s.replyTo)
        out["reply_to"] = replyJson(*s.replyTo);
    if (s.file)
        out["file"] = fileJson(*s.file);
    return out;
}

// One entry of the file; none for anything that is not a whole, keepable send.
std::optional<ImFailedSend> sendFromJson(const Json& j)
{
    try {
        if (!j.is_object())
            return std::nullopt;
        ImFailedSend s;
        s.roomId = json::requireString(j, "room_id");
        s.clientMsgId = json::requireString(j, "client_msg_id");
        s.text = json::requireString(j, "text");
        s.msgType = json::requireString(j, "msg_type");
        s.createdAtMicros = json::requireInt(j, "created_at");
        const Json& mentions = json::requireArray(j, "mentions");
        // Checked before parsing, so an oversized list is refused without building its mentions.
        if (mentions.size() > std::size_t(ImFailedSendStore::kMaxMentions))
            return std::nullopt;
        for (const Json& m : mentions)
            s.mentions.push_back(ImMention::fromJson(m));
        if (const std::optional<Json> reply = json::optionalObject(j, "reply_to")) {
            ImReplyDraft r;
            r.msgId = json::requireInt(*reply, "msg_id");
            r.roomSeq = json::requireInt(*reply, "room_seq");
            r.senderPrincipal = json::stringOr(*reply, "sender_principal");
            r.senderDisplay = json::stringOr(*reply, "sender_display");
            r.excerpt = json::stringOr(*reply, "excerpt");
            s.replyTo = std::move(r);
        }
        if (const std::optional<Json> file = json::optionalObject(j, "file"))
            s.file = fileFromJson(*file);
        if (!sendIsKeepable(s))
            return std::nullopt;
        return s;
    } catch (const std::exception&) {
        // A bad field costs this one entry; the rest of the list still loads.
        return std::nullopt;
    }
}

// Worker side, under the lock. A damaged or foreign file reads as empty.
Sends readSends(const QString& path)
{
    const JsonFileRead read
        = readJsonFile(path, ImFailedSendStore::kMaxFileBytes, JsonFileType::Object);
    if (!read.ok())
        return {};
    const Json& list = json::fieldOrNull(read.document, "sends");
    Sends out;
    if (!list.is_array())
        return out;
    for (const Json& entry : list) {
        // Counts accepted entries, so damaged ones take up no place.
        if (out.size() >= std::size_t(ImFailedSendStore::kMaxSends))
            break;
        if (std::optional<ImFailedSend> s = sendFromJson(entry))
            out.push_back(std::move(*s));
    }
    return out;
}

// What the reader takes back: the newest sends whose file fits its read bound; the oldest make
// room, and the log says how many went.
bool writeSends(const QString& path, const Sends& sends)
{
    // An empty list is stored as no file at all, and a file that is already absent counts as
    // success.
    if (sends.empty())
        return !QFile::exists(path) || QFile::remove(path);
    std::vector<QByteArray> encoded;
    encoded.reserve(sends.size());
    // Each send is encoded on its own first, because the trimming below needs the exact byte size
    // of every entry.
    for (const ImFailedSend& s : sends)
        encoded.push_back(json::writeCompact(sendJson(s)));
    const QByteArray head = R"({"sends":[)";
    const QByteArray tail = R"(],"version":1})";
    qint64 total = head.size() + tail.size();
    // Index of the oldest entry that stays, moved down from the end. Head and tail take 24 bytes;
    // with three entries of 3000000 bytes the total reaches 3000025, then 6000026, and the third
    // would make 9000027, above 8388608, so first stops at 1 and the oldest entry is dropped.
    std::size_t first = encoded.size();
    // Newest first: each entry and its comma while the whole still fits.
    while (first > 0 && total + encoded[first - 1].size() + 1 <= ImFailedSendStore::kMaxFileBytes) {
        total += encoded[first - 1].size() + 1;
        --first;
    }
    if (first > 0)
        Log::w(u"store"_s, u"failed sends trimmed dropped="_s + QString::number(first) + u" kept="_s
                + QString::number(encoded.size() - first));
    // Not even the newest send fits: report failure and leave the existing file as it is.
    if (first == encoded.size())
        return false;
    QByteArray bytes = head;
    bytes.reserve(total);
    for (std::size_t i = first; i < encoded.size(); ++i) {
        if (i > first)
            bytes += ',';
        bytes += encoded[i];
    }
    bytes += tail;
    return writeFileAtomic(path, bytes);
}

/// A copy the store made lies in its own folder; nothing else is ever deleted.
bool isOwnCopy(const ImFailedSend& s, const QString& copies)
{
    // The flag alone is not enough, since a send just handed in is flagged while its path still
    // points at the original. The slash keeps a sibling folder whose name merely begins the same
    // from matching.
    return s.file && s.file->ownedTemporary && s.file->path.startsWith(copies + u'/');
}

// Compares paths, not sends: a send kept again names the same copy as its old entry, and that copy
// must survive the replacement.
void removeCopiesLeftOut(const Sends& before, const Sends& after, const QString& copies)
{
    QSet<QString> kept;
    for (const ImFailedSend& s : after) {
        if (isOwnCopy(s, copies))
            kept.insert(s.file->path);
    }
    for (const ImFailedSend& s : before) {
        if (isOwnCopy(s, copies) && !kept.contains(s.file->path))
            QFile::remove(s.file->path);
    }
}

// A file the application made goes when its send settles or fails for good: the store keeps a
// copy of its own. Ids are the client's, so the name keeps only safe characters of it.
bool copyOwnedFile(ImFailedSend& send, const QString& copies)
{
    // Nothing to copy: no file, a file the person picked, or a path keepSend has already pointed
    // at the existing copy.
    if (!send.file || !send.file->ownedTemporary || send.file->path.startsWith(copies + u'/'))
        return true;
    QString stem;
    // For example, the id "corr.7/é" gives "corr_7__", so no separator from the id can lead out of
    // the folder.
    for (const QChar c : send.clientMsgId.left(64))
        stem += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' ? c : u'_';
    // The extension comes from the display name, not the source path: id "m-7" with name
    // "shot.png" gives "m-7.png".
    const QString suffix = QFileInfo(send.file->name).suffix().left(16);
    const QString target = copies + u'/' + stem + (suffix.isEmpty() ? QString() : u'.' + suffix);
    if (!QDir().mkpath(copies))
        return false;
    // QFile::copy refuses to overwrite, so a leftover under this name has to go first.
    QFile::remove(target);
    if (!QFile::copy(send.file->path, target))
        return false;
    // Changed only once the copy exists; the owned flag stays set, and from here isOwnCopy
    // recognises the file.
    send.file->path = target;
    return true;
}

// The pair is the identity: the same client id in another room is another send.
bool sameSend(const ImFailedSend& s, const QString& roomId, const QString& clientMsgId)
{
    return s.roomId == roomId && s.clientMsgId == clientMsgId;
}

Sends loadRoom(const QString& path, const QString& roomId)
{
    const FailedSendFileGuard guard(path);
    if (!guard.locked())
        return {};
    Sends out;
    for (ImFailedSend& s : readSends(path)) {
        if (s.roomId == roomId)
            out.push_back(std::move(s));
    }
    return out;
}

// `before` stays as the file had it, to tell which copies lose their entry, while `sends` takes
// the change. The copy is made before the list is written, so the list does not name a file that
// was never copied.
bool keepSend(const QString& path, const QString& copies, ImFailedSend send)
{
    const FailedSendFileGuard guard(path);
    if (!guard.locked())
        return false;
    const Sends before = readSends(path);
    Sends sends = before;
    // A send kept again keeps the copy it has.
    for (const ImFailedSend& s : before) {
        // The name must match and the copy must still be on disk. With its path taken over,
        // copyOwnedFile returns early and does not need the original, which may be gone by now.
        if (sameSend(s, send.roomId, send.clientMsgId) && isOwnCopy(s, copies) && send.file
            && send.file->ownedTemporary && send.file->name == s.file->name && QFile::exists(s.file->path))
            send.file->path = s.file->path;
    }
    if (!copyOwnedFile(send, copies))
        return false;
    std::erase_if(
        sends, [&](const ImFailedSend& s) { return sameSend(s, send.roomId, send.clientMsgId); });
    // Appending makes a replaced send the newest instead of leaving it in its old place. With 200
    // others kept the list grows to 201, and the trim erases from begin to end - 200, one entry.
    sends.push_back(send);
    // Bounded: the oldest make room.
    if (sends.size() > std::size_t(ImFailedSendStore::kMaxSends))
        sends.erase(sends.begin(), sends.end() - ImFailedSendStore::kMaxSends);
    // writeSends may drop old entries for size, so `sends` can name more than the file holds; the
    // clean-up therefore reads the file back. After a failed write it compares `before` with
    // itself and removes nothing.
    const bool written = writeSends(path, sends);
    // What the file now holds, or the old list when the write failed.
    removeCopiesLeftOut(before, written ? readSends(path) : before, copies);
    // After a failed write no entry names the fresh copy, so it is deleted here, unless the old
    // list already used that path.
    if (!written && isOwnCopy(send, copies) && !std::any_of(before.begin(), before.end(), [&](const ImFailedSend& s) {
            return s.file && s.file->path == send.file->path;
        }))
        QFile::remove(send.file->path);
    return written;
}

bool forgetSend(const QString& path, const QString& copies, const QString& roomId, const QString& clientMsgId)
{
    const FailedSendFileGuard guard(path);
    if (!guard.locked())
        return false;
    const Sends before = readSends(path);
    Sends sends = before;
    // Nothing matched: the wanted state already holds, so it succeeds without rewriting the file.
    if (std::erase_if(
            sends, [&](const ImFailedSend& s) { return sameSend(s, roomId, clientMsgId); })
        == 0)
        return true;
    // Copies go only after a successful write; after a failed one the entry is still in the file
    // and needs its copy.
    const bool written = writeSends(path, sends);
    if (written)
        removeCopiesLeftOut(before, sends, copies);
    return written;
}

void removeSends(const QString& path, const QString& copies)
{
    const FailedSendFileGuard guard(path);
    QFile::remove(path);
    QDir(copies).removeRecursively();
}

} // namespace

// Shared by the store and its queued steps. The flag is touched only outside the worker functions,
// so the file lock does not cover it.
struct ImFailedSendStore::State {
    SerialQueue chain;
    bool closed = false;
};

namespace {

using FailedSendStatePtr = std::shared_ptr<ImFailedSendStore::State>;

// Parameters are taken by value so that the coroutine frame owns them across the await. The flag
// is tested when the step runs, not when it was queued, so a load queued behind a clear yields an
// empty list.
Task<Sends> loadBody(FailedSendStatePtr s, QString path, QString roomId)
{
    if (s->closed)
        co_return Sends {};
    auto reading = QtConcurrent::run(workerPool(), loadRoom, std::move(path), std::move(roomId));
    co_return co_await reading;
}

Task<bool> keepBody(FailedSendStatePtr s, QString path, QString copies, ImFailedSend send)
{
    // An unkeepable send is refused before the file work starts, so it neither makes a copy nor
    // pushes out an older send.
    if (s->closed || !sendIsKeepable(send))
        co_return false;
    auto writing = QtConcurrent::run(workerPool(), keepSend, std::move(path), std::move(copies), std::move(send));
    co_return co_await writing;
}

Task<bool> forgetBody(FailedSendStatePtr s, QString path, QString copies, QString roomId, QString clientMsgId)
{
    if (s->closed)
        co_return false;
    auto writing = QtConcurrent::run(workerPool(), forgetSend, std::move(path), std::move(copies),
        std::move(roomId), std::move(clientMsgId));
    co_return co_await writing;
}

Task<> clearBody(FailedSendStatePtr s, QString path, QString copies)
{
    // Set before the removal is awaited, so steps queued behind this one find the store closed and
    // cannot bring the file back.
    s->closed = true;
    auto removing = QtConcurrent::run(workerPool(), removeSends, std::move(path), std::move(copies));
    co_await removing;
}

} // namespace

ImFailedSendStore::ImFailedSendStore(PrincipalCacheNamespace ns)
    : m_ns(std::move(ns))
    , m_state(std::make_shared<State>())
{
}

ImFailedSendStore::~ImFailedSendStore() = default;

QString ImFailedSendStore::filePath() const
{
    return m_ns.documentsDirectoryPath() + u"/im_failed_sends.json"_s;
}

// Copies lie under the cache folder and the list under the documents folder, so a copy can vanish
// while its entry stays; keepSend checks for that before reusing one.
QString ImFailedSendStore::copiesPath() const
{
    return m_ns.directoryPathUnder(PlatformPaths::cacheDir()) + u"/im_unsent_files"_s;
}

// Each queued step holds the state, so the chain outlives the store while steps wait.
Task<std::vector<ImFailedSend>> ImFailedSendStore::load(QString roomId)
{
    // The path is resolved now, on the calling thread, not when the step runs. The step captures
    // the state and no `this`, so it does not depend on the store object.
    return m_state->chain.run<Sends>([s = m_state, path = filePath(), roomId = std::move(roomId)] {
        return loadBody(s, path, roomId);
    });
}

Task<bool> ImFailedSendStore::keep(ImFailedSend send)
{
    return m_state->chain.run<bool>(
        [s = m_state, path = filePath(), copies = copiesPath(), send = std::move(send)] {
            return keepBody(s, path, copies, send);
        });
}

Task<bool> ImFailedSendStore::forget(QString roomId, QString clientMsgId)
{
    return m_state->chain.run<bool>([s = m_state, path = filePath(), copies = copiesPath(),
                                        roomId = std::move(roomId), id = std::move(clientMsgId)] {
        return forgetBody(s, path, copies, roomId, id);
    });
}

int ImFailedSendStore::countNow() const
{
    // Blocks the caller for one file read and counts only entries that pass the reader's checks.
    // Until a queued clear has begun, the old count still shows.
    return m_state->closed ? 0 : int(readSends(filePath()).size());
}

Task<> ImFailedSendStore::clear()
{
    // Queued like the other operations, so keeps called earlier finish first and what they wrote
    // is removed too.
    return m_state->chain.run<void>(
        [s = m_state, path = filePath(), copies = copiesPath()] { return clearBody(s, path, copies); });
}

} // namespace pelican
