/*
 * Keeps one principal's read state in a JSON file, with a copy in memory that answers the reads.
 * The public methods queue a body on the state's serial chain, and that body loads the file on
 * first use, copies the content, changes the copy and writes it out. Memory adopts the copy only
 * after the write succeeded, so it does not run ahead of the file. Since bodies run in turn, no
 * other operation can change the content between copy and adoption. Closing sets a flag at once,
 * which bodies still waiting check before they touch anything.
 */
#include "state/im/im_read_cursor_store.h"

#include "core/completer.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/serial_queue.h"
#include "core/spawn.h"
#include "core/worker_pool.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <functional>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// The whole state as plain values, so it can be copied, changed aside and handed between the UI
// thread and a worker.
struct CursorFileContent {
    ImReadCursorStore::Cursors cursors;
    ImReadCursorStore::PendingReads pending;
    QSet<QString> markedUnread;
    ImReadCursorStore::Epochs epochs;
};

// Keeps only entries with a non-empty room id and an integer above 0; anything else is skipped
// without rejecting the rest. For example {"r1": 12, "r2": 0, "": 5} gives only r1 with 12. It
// serves both the cursors and the membership epochs, which share this rule.
ImReadCursorStore::Cursors positiveCursorEntries(const Json& object)
{
    ImReadCursorStore::Cursors out;
    // A section of the wrong JSON type counts as an empty one, so the other sections still load.
    if (!object.is_object())
        return out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = json::toQString(it.key());
        const auto value = json::integerLiteral(it.value());
        if (!key.isEmpty() && value && *value > 0)
            out.insert(key, *value);
    }
    return out;
}

// Runs on a worker: plain values only. Anything unreadable or malformed is an empty state.
CursorFileContent readCursorFile(const QString& path)
{
    CursorFileContent out;
    try {
        // The size limit is applied by the read itself; a file that fails it gives the empty
        // state, as an absent one does.
        const auto read
            = readJsonFile(path, ImReadCursorStore::kMaxFileBytes, JsonFileType::Object);
        if (!read.ok())
            return out;
        const Json& doc = read.document;
        if (const auto it = doc.find("cursors"); it != doc.end())
            out.cursors = positiveCursorEntries(*it);
        // Each section is optional, because the writer leaves out the empty ones.
        if (const auto it = doc.find("pending_reads"); it != doc.end() && it->is_object()) {
            for (auto entry = it->begin(); entry != it->end(); ++entry) {
                const QString roomId = json::toQString(entry.key());
                auto read = ImPendingRead::tryFromJson(entry.value());
                // The room id inside the entry must equal its key. Later lookups go by the key
                // while the sending side uses the read's own room id, so an entry where they
                // differ is dropped.
                if (read && read->roomId == roomId)
                    out.pending.insert(roomId, std::move(*read));
            }
        }
        if (const auto it = doc.find("marked_unread"); it != doc.end() && it->is_array()) {
            for (const auto& element : *it)
                if (element.is_string() && !element.get_ref<const std::string&>().empty())
                    out.markedUnread.insert(json::stringText(element));
        }
        if (const auto it = doc.find("membership_epochs"); it != doc.end())
            out.epochs = positiveCursorEntries(*it);
    } catch (...) {
        // Returns a fresh value instead of `out`, which may be half filled when the exception
        // comes.
        return CursorFileContent();
    }
    return out;
}

// Builds the document that readCursorFile reads back. "cursors" is written even when empty; the
// other three sections appear only when they hold something.
Json cursorFileDocument(const CursorFileContent& content)
{
    Json doc = Json::object();
    Json cursors = Json::object();
    for (auto it = content.cursors.cbegin(); it != content.cursors.cend(); ++it)
        cursors[json::toStd(it.key())] = it.value();
    doc["cursors"] = std::move(cursors);
    if (!content.pending.isEmpty()) {
        Json pending = Json::object();
        for (auto it = content.pending.cbegin(); it != content.pending.cend(); ++it)
            pending[json::toStd(it.key())] = it.value().toJson();
        doc["pending_reads"] = std::move(pending);
    }
    if (!content.markedUnread.isEmpty()) {
        QStringList rooms(content.markedUnread.cbegin(), content.markedUnread.cend());
        // A QSet has no fixed order; sorting makes equal states give the same array.
        std::sort(rooms.begin(), rooms.end());
        Json marked = Json::array();
        for (const auto& room : rooms)
            marked.push_back(json::toStd(room));
        doc["marked_unread"] = std::move(marked);
    }
    if (!content.epochs.isEmpty()) {
        Json epochs = Json::object();
        for (auto it = content.epochs.cbegin(); it != content.epochs.cend(); ++it)
            epochs[json::toStd(it.key())] = it.value();
        doc["membership_epochs"] = std::move(epochs);
    }
    return doc;
}

// Runs on a worker; a failed write removes its own temporary file.
bool replaceCursorFile(const QString& path, const Json& doc)
{
    return writeJsonFileAtomic(path, doc);
}

} // namespace

// Shared by the store and its queued operations through a shared_ptr, so an operation can finish
// after the store object is gone. `content` means something only once `loaded` is set and the read
// has ended. `closed` goes from false to true and never back, and `cleared` completes when the
// file removal has ended.
struct ImReadCursorStore::State {
    explicit State(PrincipalCacheNamespace n)
        : ns(std::move(n))
    {
    }

    PrincipalCacheNamespace ns;
    CursorFileContent content;
    bool loaded = false;
    bool closed = false;
    SerialQueue chain;
    Completer<> cleared;

    QString path() const { return ns.documentsDirectoryPath() + u"/im_read_cursors.json"_s; }
};

namespace {

using CursorStatePtr = std::shared_ptr<ImReadCursorStore::State>;

// Runs `body` in turn; any failure, and a closed store, yields `fallback`. The chain itself
// never fails, so one failed operation never blocks the next.
template <typename T>
Task<T> cursorSerial(CursorStatePtr s, std::function<Task<T>(CursorStatePtr)> body, T fallback)
{
    // The queued lambda holds its own reference to the state, which is what keeps it alive until
    // the turn comes.
    auto running = s->chain.run<T>([s, body = std::move(body)] { return body(s); });
    try {
        co_return co_await std::move(running);
    } catch (...) {
        co_return fallback;
    }
}

// Called at the start of each body that needs the content; the first call reads the file and later
// ones return at once. This relies on the serial chain: `loaded` is set before the read ends, so a
// second body running at the same time would see empty content.
Task<> ensureCursorsLoaded(CursorStatePtr s)
{
    if (s->loaded || s->closed)
        co_return;
    s->loaded = true; // a failed load is never repeated
    auto reading = QtConcurrent::run(workerPool(), readCursorFile, s->path());
    CursorFileContent content = co_await reading;
    // The store may have been closed during the read; then the content stays empty instead of
    // taking up data about to be deleted.
    if (!s->closed)
        s->content = std::move(content);
}

// Memory takes `next` only once the file holds it.
Task<bool> writeCursorsAndAdopt(CursorStatePtr s, CursorFileContent next)
{
    if (s->closed)
        co_return false;
    // The JSON document is built here, before the worker starts, so the worker gets a finished
    // value and never touches the shared state.
    auto writing
        = QtConcurrent::run(workerPool(), replaceCursorFile, s->path(), cursorFileDocument(next));
    const bool written = co_await writing;
    // After a failed write memory keeps the old content, so the next operation starts again from
    // what was last adopted.
    if (written)
        s->content = std::move(next);
    co_return written;
}

// Answers a read from memory after making sure the file was loaded. `pick` returns a copy, so the
// caller's value does not change with later writes.
template <typename T>
Task<T> cursorLoadedCopy(CursorStatePtr s, std::function<T(const CursorFileContent&)> pick)
{
    if (s->closed)
        co_return T();
    auto loading = ensureCursorsLoaded(s);
    co_await std::move(loading);
    // Checked again because the store can be closed while the load is awaited.
    if (s->closed)
        co_return T();
    co_return pick(s->content);
}

// Starts from the full content, so pending reads and epochs survive a save that only knows cursors
// and marks.
Task<bool> saveCursorsBody(
    CursorStatePtr s, ImReadCursorStore::Cursors cursors, std::optional<QSet<QString>> marked)
{
    if (s->closed)
        co_return false;
    auto loading = ensureCursorsLoaded(s);
    co_await std::move(loading);
    CursorFileContent next = s->content;
    next.cursors = std::move(cursors);
    // An absent set leaves the marks alone, while a given empty set removes them all.
    if (marked)
        next.markedUnread = std::move(*marked);
    auto writing = writeCursorsAndAdopt(s, std::move(next));
    co_return co_await std::move(writing);
}

// Gives the read the store holds for the room afterwards, which may be the older one when that is
// higher. With 40 stored, a read of 38 under the same principal and epoch returns the stored 40
// and writes nothing; a read of 45 replaces it.
Task<std::optional<ImPendingRead>> upsertPendingBody(CursorStatePtr s, ImPendingRead read)
{
    if (s->closed || !read.isComplete())
        co_return std::nullopt;
    auto loading = ensureCursorsLoaded(s);
    co_await std::move(loading);
    // A read that names an epoch is accepted only when that epoch is already recorded for the
    // room, so reconcileMembershipEpoch has to come first. A read without an epoch skips this
    // test.
    if (read.membershipEpoch) {
        const auto stored = s->content.epochs.constFind(read.roomId);
        if (stored == s->content.epochs.cend() || *stored != *read.membershipEpoch)
            co_return std::nullopt; // the read belongs to another membership
    }
    // Sequences are compared only within the same principal and epoch. When either differs, the
    // new read replaces the stored one even if its number is lower.
    if (const auto existing = s->content.pending.constFind(read.roomId);
        existing != s->content.pending.cend() && existing->principal == read.principal
        && existing->membershipEpoch == read.membershipEpoch
        && existing->pendingSeq >= read.pendingSeq)
        co_return *existing;
    CursorFileContent next = s->content;
    next.pending.insert(read.roomId, read);
    auto writing = writeCursorsAndAdopt(s, std::move(next));
    if (!co_await std::move(writing))
        co_return std::nullopt;
    co_return read;
}

// Removes by full match, not by room alone: if a higher read replaced this one while it was being
// sent, the newer one stays and the answer is false.
Task<bool> removePendingBody(CursorStatePtr s, ImPendingRead read)
{
    if (s->closed)
        co_return false;
    auto loading = ensureCursorsLoaded(s);
    co_await std::move(loading);
    const auto stored = s->content.pending.constFind(read.roomId);
    if (stored == s->content.pending.cend() || !stored->sameTuple(read))
        co_return false;
    CursorFileContent next = s->content;
    next.pending.remove(read.roomId);
    auto writing = writeCursorsAndAdopt(s, std::move(next));
    co_return co_await std::move(writing);
}

// Starts a room's read state afresh under a new epoch. With epoch 2 stored, a call with 3 drops
// the cursor, pending read and mark and records 3, while a second call with 3 changes nothing.
Task<bool> reconcileEpochBody(CursorStatePtr s, QString roomId, std::optional<qint64> epoch)
{
    if (s->closed || roomId.isEmpty())
        co_return false;
    auto loading = ensureCursorsLoaded(s);
    co_await std::move(loading);
    // Normalised before the comparisons below, so 0 or a negative epoch takes the path of an ended
    // membership.
    if (epoch && *epoch < 1)
        epoch.reset();
    const auto& content = s->content;
    // A room without a recorded epoch gives 0 here, which no epoch of 1 or more equals, so a first
    // epoch also drops what was held for the room.
    if (epoch && content.epochs.value(roomId) == *epoch)
        co_return false;
    // Without an epoch and with nothing stored for the room there is nothing to remove, so the
    // file is not rewritten.
    if (!epoch && !content.cursors.contains(roomId) && !content.pending.contains(roomId)
        && !content.markedUnread.contains(roomId) && !content.epochs.contains(roomId))
        co_return false;
    CursorFileContent next = content;
    next.cursors.remove(roomId);
    next.pending.remove(roomId);
    next.markedUnread.remove(roomId);
    if (epoch)
        next.epochs.insert(roomId, *epoch);
    else
        next.epochs.remove(roomId);
    auto writing = writeCursorsAndAdopt(s, std::move(next));
    co_return co_await std::move(writing);
}

// Runs as the last step of closing, in its turn on the chain. Completing `cleared` at the end
// releases every caller waiting in clear().
Task<> clearCursorFiles(CursorStatePtr s)
{
    s->content = CursorFileContent();
    auto removing = QtConcurrent::run(workerPool(), [path = s->path()] { QFile::remove(path); });
    co_await removing;
    s->cleared.complete();
}

} // namespace

ImReadCursorStore::ImReadCursorStore(PrincipalCacheNamespace ns)
    : m_state(std::make_shared<State>(std::move(ns)))
{
}

ImReadCursorStore::~ImReadCursorStore() = default;

const PrincipalCacheNamespace& ImReadCursorStore::principalNamespace() const { return m_state->ns; }

QString ImReadCursorStore::filePath() const { return m_state->path(); }

bool ImReadCursorStore::isClosed() const { return m_state->closed; }

Task<ImReadCursorStore::Cursors> ImReadCursorStore::load()
{
    return cursorSerial<Cursors>(m_state,
        [](CursorStatePtr s) {
            return cursorLoadedCopy<Cursors>(
                s, [](const CursorFileContent& c) { return c.cursors; });
        },
        {});
}

Task<QSet<QString>> ImReadCursorStore::loadMarkedUnread()
{
    return cursorSerial<QSet<QString>>(m_state,
        [](CursorStatePtr s) {
            return cursorLoadedCopy<QSet<QString>>(
                s, [](const CursorFileContent& c) { return c.markedUnread; });
        },
        {});
}

Task<ImReadCursorStore::Epochs> ImReadCursorStore::loadMembershipEpochs()
{
    return cursorSerial<Epochs>(m_state,
        [](CursorStatePtr s) {
            return cursorLoadedCopy<Epochs>(s, [](const CursorFileContent& c) { return c.epochs; });
        },
        {});
}

Task<ImReadCursorStore::PendingReads> ImReadCursorStore::loadPending(QString principal)
{
    // Answered without queuing, since no stored read can be wanted for an empty principal and a
    // closed store has none to give.
    if (principal.isEmpty() || m_state->closed)
        return []() -> Task<PendingReads> { co_return PendingReads(); }();
    return cursorSerial<PendingReads>(m_state,
        [principal](CursorStatePtr s) {
            // The file may hold reads of several principals; only exact matches are returned.
            return cursorLoadedCopy<PendingReads>(s, [principal](const CursorFileContent& c) {
                PendingReads out;
                for (auto it = c.pending.cbegin(); it != c.pending.cend(); ++it)
                    if (it->principal == principal)
                        out.insert(it.key(), *it);
                return out;
            });
        },
        {});
}

// Filters by the same rule as loading, so {"a": 5, "b": 0} stores only a. The result of the write
// is dropped, so a caller does not learn whether it succeeded.
Task<> ImReadCursorStore::save(Cursors cursors, std::optional<QSet<QString>> markedUnread)
{
    Cursors copied;
    for (auto it = cursors.cbegin(); it != cursors.cend(); ++it)
        if (!it.key().isEmpty() && it.value() > 0)
            copied.insert(it.key(), it.value());
    std::optional<QSet<QString>> marked;
    if (markedUnread) {
        marked.emplace();
        for (const auto& room : *markedUnread)
            if (!room.isEmpty())
                marked->insert(room);
    }
    auto running = cursorSerial<bool>(
        m_state,
        [copied = std::move(copied), marked = std::move(marked)](
            CursorStatePtr s) { return saveCursorsBody(s, copied, marked); },
        false);
    co_await std::move(running);
}

Task<std::optional<ImPendingRead>> ImReadCursorStore::upsertPendingHighest(ImPendingRead read)
{
    return cursorSerial<std::optional<ImPendingRead>>(
        m_state, [read](CursorStatePtr s) { return upsertPendingBody(s, read); }, std::nullopt);
}

Task<bool> ImReadCursorStore::removePendingIfMatches(ImPendingRead read)
{
    return cursorSerial<bool>(
        m_state, [read](CursorStatePtr s) { return removePendingBody(s, read); }, false);
}

Task<> ImReadCursorStore::reconcileMembershipEpoch(QString roomId, std::optional<qint64> epoch)
{
    auto running = cursorSerial<bool>(
        m_state, [roomId, epoch](CursorStatePtr s) { return reconcileEpochBody(s, roomId, epoch); },
        false);
    co_await std::move(running);
}

Task<> ImReadCursorStore::clear()
{
    // The local reference keeps the state alive while this waits, even if the store is destroyed
    // meanwhile.
    const CursorStatePtr s = m_state;
    if (!s->closed) {
        s->closed = true; // queued operations now yield their fallbacks
        // Removal queues behind a write that is already running. Deleting at once could let that
        // write put the file back afterwards.
        spawn(s->chain.run<void>([s] { return clearCursorFiles(s); }));
    }
    const auto done = s->cleared.future();
    co_await done.settled();
}

} // namespace pelican
