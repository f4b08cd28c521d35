/*
 * Keeps one principal's device snapshots and transcript windows as files in an "offline_cache"
 * folder. A projection opens with `beginProjection`, which marks the folder as in progress,
 * collects snapshots in memory, and becomes readable once `commitProjection` has written them,
 * purged other devices and stored the list of allowed ones. Outside a projection, snapshots are
 * debounced per device and transcripts go through one writer per session. The bulk of the file
 * work runs on a worker pool, while coroutines own the members and recheck them after waits.
 * Shared futures order flushes, commits, purges and clears, so a late write does not bring back
 * deleted files.
 */
#include "state/agents/offline_cache_store.h"

#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/files.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/platform_paths.h"
#include "core/safe_segment.h"
#include "core/spawn.h"
#include "core/worker_pool.h"
#include "log/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <mutex>

namespace pelican {

namespace {

// Files of our own folder are still read as outside input: nothing larger is parsed.
constexpr qint64 kOfflineMaxSnapshotFileBytes = 16 * 1024 * 1024;
constexpr qint64 kOfflineMaxMetaFileBytes = 64 * 1024;
// One window may be as large as the whole cache budget; `offlineCleanup` enforces the sum.
constexpr qint64 kOfflineMaxWindowBytes = OfflineCacheStore::kMaxTotalBytes;

const QString kOfflineMetaSuffix = QStringLiteral(".meta.json");
const QString kOfflineBinSuffix = QStringLiteral(".bin");
// Joins device id, source and session id into the key of `m_writers`. The device id has to stay
// the first part, because `purgeOutside` cuts it out of the key again.
const QChar kOfflineKeySeparator(u'\x1f');

// Guards the writer slot, which is read on pool threads and on the caller's thread. A
// function-local static is created on first use, and the language makes that creation thread-safe.
std::mutex& offlineWriterMutex()
{
    static std::mutex mutex;
    return mutex;
}

OfflineCacheStore::FileWriter& offlineWriterSlot()
{
    static OfflineCacheStore::FileWriter writer;
    return writer;
}

// Creates the parent folder first, so callers can write into a cache that does not exist yet. The
// result is false when either the folder or the file cannot be written.
bool offlineWriteFile(const QString& path, const QByteArray& bytes)
{
    OfflineCacheStore::FileWriter writer;
    {
        // The writer is copied under the lock and called after it is released, so parallel writes
        // do not wait for each other and a writer may itself reach the slot without deadlock.
        const std::lock_guard lock(offlineWriterMutex());
        writer = offlineWriterSlot();
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return writer ? writer(path, bytes) : writeFileAtomic(path, bytes);
}

std::optional<QByteArray> offlineReadBounded(const QString& path, qint64 maxBytes)
{
    auto read = readFileBounded(path, maxBytes);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.bytes);
}

/// The file's JSON object; none when it is missing, too large or not an object.
std::optional<Json> offlineReadObject(const QString& path, qint64 maxBytes)
{
    auto read = readJsonFile(path, maxBytes, JsonFileType::Object);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.document);
}

void offlineRemoveIfPresent(const QString& path)
{
    if (QFileInfo::exists(path))
        QFile::remove(path);
}

// The old meta goes first and the new one comes last, so a write cut short between the two
// files leaves a lone ".bin" (refused and removed on read), never new bytes under old offsets.
bool offlineWriteWindow(const QString& binPath, const QString& metaPath, const QByteArray& bytes,
    const QByteArray& meta)
{
    // When the old meta cannot be removed, the write stops before the ".bin" is touched, so the
    // earlier window stays whole and readable.
    if (QFileInfo::exists(metaPath) && !QFile::remove(metaPath))
        return false;
    if (!offlineWriteFile(binPath, bytes))
        return false;
    return offlineWriteFile(metaPath, meta);
}

// Reads a window back only if the meta names exactly the requested device, source and session and
// its offsets match the size of the ".bin".
std::optional<TranscriptCacheEntry> offlineReadWindow(const QString& binPath,
    const QString& metaPath, const QString& deviceId, const QString& source,
    const QString& sessionId)
{
    // A refused window loses both files, so the same bad pair is not parsed again on the next
    // load. A pair with one file absent ends here too, which clears up after an interrupted write.
    const auto fail = [&]() -> std::optional<TranscriptCacheEntry> {
        offlineRemoveIfPresent(binPath);
        offlineRemoveIfPresent(metaPath);
        return std::nullopt;
    };
    try {
        if (!QFileInfo::exists(binPath) || !QFileInfo::exists(metaPath))
            return fail();
        const auto meta = offlineReadObject(metaPath, kOfflineMaxMetaFileBytes);
        if (!meta)
            return fail();
        const auto text = [&](const char* key) -> std::optional<QString> {
            const auto it = meta->find(key);
            if (it == meta->end() || !it->is_string())
                return std::nullopt;
            return json::stringText(*it);
        };
        // An empty optional is unequal to every string, so a missing or non-string field is
        // refused by the same comparison as a wrong one. This also catches two ids that share one
        // file name.
        if (text("device_id") != deviceId || text("source") != source
            || text("session_id") != sessionId)
            return fail();
        const auto number = [&](const char* key) -> std::optional<qint64> {
            const auto it = meta->find(key);
            return it == meta->end() ? std::nullopt : json::truncatedInteger(*it);
        };
        const auto base = number("base_offset");
        const auto end = number("end_offset");
        // A missing "saved_at" is accepted and passed on as none, but one that is present and no
        // integer refuses the window.
        std::optional<qint64> savedAt;
        if (const auto it = meta->find("saved_at"); it != meta->end()) {
            savedAt = json::truncatedInteger(*it);
            if (!savedAt)
                return fail();
        }
        // The order of the tests matters: once base is at least 0 and end at least base, the
        // subtraction cannot overflow. An empty window, with end equal to base, passes.
        if (!base || !end || *base < 0 || *end < *base || *end - *base > kOfflineMaxWindowBytes)
            return fail();
        const auto bytes = offlineReadBounded(binPath, kOfflineMaxWindowBytes);
        // The ".bin" must hold exactly the span the meta states: base 100 and end 350 need 250
        // bytes, and a file of 249 is refused.
        if (!bytes || bytes->size() != *end - *base)
            return fail();
        return TranscriptCacheEntry { *base, *end, *bytes, savedAt };
    } catch (...) {
        return fail();
    }
}

/// The snapshots read, or the type name of what made the listing itself fail (exceptions do not
/// cross the worker as themselves).
struct OfflineSnapshotListing {
    QList<CachedSnapshot> snapshots;
    std::optional<QString> failure;
};

// Runs on a worker, so it gets the folder and the allowed ids as values and touches no member of
// the store. One bad file costs only its own snapshot; a folder that cannot be listed fails the
// whole call.
OfflineSnapshotListing offlineReadSnapshots(
    const QString& dir, const std::optional<QSet<QString>>& allowed)
{
    OfflineSnapshotListing listing;
    QList<CachedSnapshot>& out = listing.snapshots;
    const QFileInfo info(dir);
    // A folder that was never created is an ordinary empty cache, not a failure.
    if (!info.exists())
        return listing;
    // The listing answers empty for what it cannot read: a directory that is no directory or
    // cannot be read is the listing's failure, not an empty cache.
    if (!info.isDir() || !info.isReadable()) {
        listing.failure
            = exceptionTypeName(FileSystemError(QStringLiteral("snapshot directory not listable")));
        return listing;
    }
    const QDir folder(dir);
    QStringList names;
    try {
        names = folder.entryList(QDir::Files, QDir::Name);
    } catch (...) {
        listing.failure = currentExceptionTypeName();
        return listing;
    }
    for (const auto& name : names) {
        if (!name.endsWith(u".json"))
            continue;
        try {
            auto doc = offlineReadObject(folder.filePath(name), kOfflineMaxSnapshotFileBytes);
            if (!doc)
                continue;
            const auto id = doc->find("device_id");
            const auto saved = doc->find("saved_at");
            const auto payload = doc->find("payload");
            if (id == doc->end() || !id->is_string() || saved == doc->end() || payload == doc->end()
                || !payload->is_object())
                continue;
            const QString deviceId = json::stringText(*id);
            // No set at all lets every device through, while an empty set lets none through.
            if (allowed && !allowed->contains(deviceId))
                continue;
            const auto savedAt = json::truncatedInteger(*saved);
            if (!savedAt)
                continue;
            // The payload is moved out of the parsed document to spare a copy of what may be
            // megabytes. This has to stay the last use of `doc`.
            out.append(CachedSnapshot { deviceId, *savedAt, std::move(*payload) });
        } catch (...) {
            // An unreadable file is skipped here and removed by the next cleanup.
        }
    }
    return listing;
}

std::optional<QString> offlineDeviceIdOf(const QString& path)
{
    const auto doc = offlineReadObject(path, kOfflineMaxSnapshotFileBytes);
    if (!doc)
        return std::nullopt;
    const auto id = doc->find("device_id");
    if (id == doc->end() || !id->is_string())
        return std::nullopt;
    return json::stringText(*id);
}

// Snapshots are matched by the device id inside the file, transcripts by folder name, which is why
// the kept ids are also passed through `safeSegment`. A snapshot whose id cannot be read goes as
// well. An empty set removes every ".json" snapshot and every transcript folder.
void offlinePurgeFiles(const QString& root, const QSet<QString>& devices)
{
    QSet<QString> safeNames;
    for (const auto& d : devices)
        safeNames.insert(safeSegment(d));
    const QDir snapshots(root + QStringLiteral("/snapshots"));
    if (snapshots.exists()) {
        for (const auto& name : snapshots.entryList(QDir::Files)) {
            if (!name.endsWith(u".json"))
                continue;
            const QString path = snapshots.filePath(name);
            const auto id = offlineDeviceIdOf(path);
            if (!id || !devices.contains(*id))
                QFile::remove(path);
        }
    }
    const QDir transcripts(root + QStringLiteral("/transcripts"));
    if (transcripts.exists()) {
        for (const auto& info : transcripts.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!safeNames.contains(info.fileName()))
                QDir(info.absoluteFilePath()).removeRecursively();
        }
    }
}

// Files that age and are dropped together: a snapshot alone, or a window's meta with its ".bin".
// Deleting them as one unit avoids leaving half a window behind.
struct OfflineCacheUnit {
    qint64 savedAt = 0;
    qint64 size = 0;
    QStringList files;
};

// Returns 0 for a file that is unreadable or has no integer time. `offlineCleanup` then sees it as
// saved in 1970, so it falls under the age limit and is removed.
qint64 offlineSavedAtOf(const QString& path)
{
    const auto doc = offlineReadObject(path, kOfflineMaxSnapshotFileBytes);
    if (!doc)
        return 0;
    const auto it = doc->find("saved_at");
    if (it == doc->end())
        return 0;
    return json::truncatedInteger(*it).value_or(0);
}

/// None on success, else the type of the failure that ended the pass.
std::optional<QString> offlineCleanup(const QString& root, qint64 nowSeconds)
{
    try {
        if (!QFileInfo::exists(root))
            return std::nullopt;
        std::vector<OfflineCacheUnit> units;
        const QDir transcripts(root + QStringLiteral("/transcripts"));
        if (transcripts.exists()) {
            for (const auto& dirInfo :
                transcripts.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QDir dir(dirInfo.absoluteFilePath());
                QSet<QString> bins;
                QStringList metas;
                for (const auto& name : dir.entryList(QDir::Files)) {
                    if (name.endsWith(kOfflineMetaSuffix))
                        metas.append(dir.filePath(name));
                    else if (name.endsWith(kOfflineBinSuffix))
                        bins.insert(dir.filePath(name));
                }
                for (const auto& meta : metas) {
                    OfflineCacheUnit unit;
                    unit.files.append(meta);
                    // Swaps the suffix to find the partner: "a.meta.json" leads to "a.bin". Taking
                    // the match out of `bins` means that what remains after the loop has no meta.
                    const QString bin = meta.chopped(kOfflineMetaSuffix.size()) + kOfflineBinSuffix;
                    if (bins.remove(bin))
                        unit.files.append(bin);
                    unit.savedAt = offlineSavedAtOf(meta);
                    units.push_back(std::move(unit));
                }
                // Without its meta a ".bin" has neither offsets nor a save time, so it cannot be
                // read or aged.
                for (const auto& lone : bins)
                    QFile::remove(lone);
            }
        }
        const QDir snapshots(root + QStringLiteral("/snapshots"));
        if (snapshots.exists()) {
            for (const auto& name : snapshots.entryList(QDir::Files)) {
                if (!name.endsWith(u".json"))
                    continue;
                OfflineCacheUnit unit;
                unit.files.append(snapshots.filePath(name));
                unit.savedAt = offlineSavedAtOf(unit.files.first());
                units.push_back(std::move(unit));
            }
        }
        // Sizes are taken from the disk for all files of a unit. A meta without its ".bin" counts
        // only for itself.
        for (auto& unit : units)
            for (const auto& f : unit.files)
                unit.size += std::max<qint64>(0, QFileInfo(f).size());

        const auto drop = [](const OfflineCacheUnit& unit) {
            for (const auto& f : unit.files)
                QFile::remove(f);
        };
        // The comparison below is strict, so a unit saved exactly `kMaxAgeSeconds` ago is kept and
        // one a second older is dropped.
        const qint64 oldest = nowSeconds - OfflineCacheStore::kMaxAgeSeconds;
        std::vector<OfflineCacheUnit> kept;
        qint64 total = 0;
        for (auto& unit : units) {
            if (unit.savedAt < oldest) {
                drop(unit);
            } else {
                total += unit.size;
                kept.push_back(std::move(unit));
            }
        }
        // Only units that survived the age pass count here. With a limit of 100 and kept units of
        // 60, 50 and 30 from oldest to newest, the total is 140; dropping the 60 leaves 80 and the
        // loop stops.
        if (total > OfflineCacheStore::kMaxTotalBytes) {
            // The stable sort keeps units with the same save time in the order they were found,
            // transcripts before snapshots.
            std::stable_sort(
                kept.begin(), kept.end(), [](const OfflineCacheUnit& a, const OfflineCacheUnit& b) {
                    return a.savedAt < b.savedAt;
                });
            for (const auto& unit : kept) {
                if (total <= OfflineCacheStore::kMaxTotalBytes)
                    break;
                drop(unit);
                total -= unit.size;
            }
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        return exceptionTypeName(e);
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Whole seconds, the unit of every "saved_at" written here; the division drops the fraction, so
// 1,999,999 microseconds become 1.
qint64 offlineNowSeconds() { return clock().nowMicros() / 1000000; }

} // namespace

// `m_root` is built from `m_namespace` because `ns` has already been moved from. That relies on
// `m_namespace` being declared before `m_root`, since members are initialised in declaration
// order.
OfflineCacheStore::OfflineCacheStore(
    PrincipalCacheNamespace ns, QString documentsDir, QObject* parent)
    : ControllerBase(parent)
    , m_namespace(std::move(ns))
    , m_root(m_namespace.directoryPathUnder(documentsDir) + QStringLiteral("/offline_cache"))
{
}

OfflineCacheStore::~OfflineCacheStore() = default;

// Reads nothing yet: the state file is loaded by the first call that needs it, through
// `ensureStateLoaded`.
Task<std::shared_ptr<OfflineCacheStore>> OfflineCacheStore::open(PrincipalCacheNamespace ns)
{
    co_return std::make_shared<OfflineCacheStore>(std::move(ns), PlatformPaths::documentsDir());
}

// The slot is shared by all stores of the process, so a writer set here affects each of them until
// it is replaced. An empty writer restores the atomic file write.
void OfflineCacheStore::setFileWriterForTesting(FileWriter writer)
{
    const std::lock_guard lock(offlineWriterMutex());
    offlineWriterSlot() = std::move(writer);
}

QString OfflineCacheStore::snapshotsDir() const { return m_root + QStringLiteral("/snapshots"); }

QString OfflineCacheStore::stateFilePath() const
{
    return m_root + QStringLiteral("/projection-state.json");
}

// Gives the path without a suffix; callers append ".bin" or ".meta.json". Each device has a folder
// of its own, so `offlinePurgeFiles` can drop all its windows by removing one directory.
QString OfflineCacheStore::transcriptBasePath(
    const QString& deviceId, const QString& sessionId, const QString& source) const
{
    return m_root + QStringLiteral("/transcripts/") + safeSegment(deviceId) + QStringLiteral("/v2-")
        + safeSegment(source) + QStringLiteral("-") + safeSegment(sessionId);
}

// Pending snapshots and waiting windows are given up, not flushed. A write already handed to the
// pool is not interrupted, and its coroutine still completes its future for those who wait on it.
void OfflineCacheStore::dispose()
{
    if (isDisposed())
        return;
    m_debounce.clear();
    m_pendingSnapshots.clear();
    for (const auto& w : std::as_const(m_writers))
        w->waiting.reset();
    ControllerBase::dispose();
}

// Decides once which devices may be read. No state file means no restriction; a valid "committed"
// state restricts to its ids; anything else, such as the "in_progress" marker of a projection that
// never finished, leaves the store distrusted with nothing allowed.
void OfflineCacheStore::ensureStateLoaded()
{
    if (m_stateLoaded)
        return;
    // Set before the reading, so a failed read is not repeated on each call. `clearAll` resets it
    // to have the state judged afresh.
    m_stateLoaded = true;
    const QString path = stateFilePath();
    if (!QFileInfo::exists(path))
        return;
    try {
        const auto doc = offlineReadObject(path, kOfflineMaxSnapshotFileBytes);
        if (doc) {
            const auto state = doc->find("state");
            const auto ids = doc->find("device_ids");
            if (state != doc->end() && state->is_string() && *state == "committed"
                && ids != doc->end() && ids->is_array()) {
                QSet<QString> allowed;
                bool valid = true;
                for (const auto& id : *ids) {
                    // One bad id rejects the whole list, because a partly understood list could
                    // not be told from a complete one.
                    if (!id.is_string() || id.get_ref<const std::string&>().empty()) {
                        valid = false;
                        break;
                    }
                    allowed.insert(json::stringText(id));
                }
                if (valid) {
                    m_allowed = std::move(allowed);
                    return;
                }
            }
        }
    } catch (...) {
        // Falls through to distrust.
    }
    m_allowed = QSet<QString>();
    m_distrusted = true;
}

// `m_allowed` has three meanings: unset allows every device, an empty set allows none, and a
// filled set allows its members.
bool OfflineCacheStore::isAllowed(const QString& deviceId) const
{
    return !m_allowed || m_allowed->contains(deviceId);
}

// Only stops the timer; the object stays in the map and is used again by the next `saveSnapshot`
// for this device.
void OfflineCacheStore::cancelDebounce(const QString& deviceId)
{
    if (const auto it = m_debounce.find(deviceId); it != m_debounce.end())
        it->second->cancel();
}

// Opens a projection and replaces one that is still open, whose staged snapshots are dropped.
// Until a commit succeeds, loads return nothing and transcript saves are ignored. Ids below 1 are
// refused.
bool OfflineCacheStore::beginProjection(qint64 id)
{
    if (id < 1 || isDisposed())
        return false;
    ensureStateLoaded();
    // Tokens taken before this point belong to an older generation, and `m_openProjection` is set
    // right after, so a commit still running finds itself outdated at its next check.
    bumpGeneration();
    m_openProjection = id;
    m_staged.clear();
    m_distrusted = true;
    m_allowed = QSet<QString>();
    for (auto& [device, timer] : m_debounce)
        timer->cancel();
    m_pendingSnapshots.clear();
    // Remembers the flushes running now, because they may still write snapshots of the previous
    // state. `runCommit` waits for them before it writes to the same files.
    m_flushesAtBegin.clear();
    for (const auto& flush : std::as_const(m_flushes))
        m_flushesAtBegin.append(flush.done);
    for (const auto& w : std::as_const(m_writers))
        w->waiting.reset();

    // The marker must be on disk before anything else changes there: if the process ends before
    // the commit, the next start reads "in_progress" and trusts nothing in the folder.
    Json marker = Json::object();
    marker["state"] = "in_progress";
    marker["projection_id"] = id;
    if (offlineWriteFile(stateFilePath(), json::writeCompact(marker)))
        return true;
    // Without the marker an older "committed" state could survive and vouch for files it no longer
    // describes, so the whole cache is removed instead.
    QDir(m_root).removeRecursively();
    return false;
}

// Takes one of two paths. With a projection open the payload is only staged, the last one per
// device winning, and `commitProjection` writes it. Otherwise it becomes the device's pending
// payload and is written after a quiet period.
Task<> OfflineCacheStore::saveSnapshot(QString deviceId, Json payload)
{
    if (isDisposed())
        co_return;
    ensureStateLoaded();
    if (m_openProjection) {
        m_staged[deviceId] = std::move(payload);
        co_return;
    }
    if (!isAllowed(deviceId))
        co_return;
    m_pendingSnapshots[deviceId] = std::move(payload);
    auto& timer = m_debounce[deviceId];
    if (!timer)
        timer = std::make_unique<Timer>();
    // Each report restarts the delay, so a burst leads to one write with the newest payload.
    // Reports at 0 and at half the delay are written once, one and a half delays after the first.
    timer->cancel();
    timer->start(kSnapshotDebounceMs, [this, deviceId] { startSnapshotFlush(deviceId); });
    co_return;
}

void OfflineCacheStore::startSnapshotFlush(const QString& deviceId)
{
    if (isDisposed())
        return;
    // Both futures are copied before this flush enters itself in `m_flushes`; looked up later,
    // `previous` would be its own future and it would wait for itself.
    const auto chain = m_commitChain;
    const auto previous = m_flushes.value(deviceId).done;
    Completer<> done;
    const quint64 seq = ++m_flushSeq;
    m_flushes.insert(deviceId, SnapshotFlush { seq, done.future() });
    spawn(runSnapshotFlush(deviceId, chain, previous, done, seq));
}

// Waits for the commit and the device's earlier flush as they stood at the start, so writes to one
// snapshot file do not overlap and land in order.
Task<> OfflineCacheStore::runSnapshotFlush(
    QString deviceId, SharedFuture<> chain, SharedFuture<> previous, Completer<> done, quint64 seq)
{
    const auto life = token();
    try {
        co_await chain.settled();
        co_await previous.settled();
        if (life) {
            // The payload is looked up only after the waits, so the newest one is written. It may
            // be gone by now, taken by an earlier flush or dropped by a new projection or a purge.
            const auto it = m_pendingSnapshots.find(deviceId);
            if (it != m_pendingSnapshots.end()) {
                Json payload = std::move(it->second);
                // Erased before the write suspends, so a payload saved meanwhile becomes a new
                // entry and is not deleted with this one.
                m_pendingSnapshots.erase(it);
                if (!m_openProjection && isAllowed(deviceId))
                    co_await writeSnapshot(deviceId, std::move(payload));
            }
        }
    } catch (...) {
        // A lost snapshot is written again with the device's next report.
    }
    if (life) {
        const auto it = m_flushes.find(deviceId);
        // Only the latest flush removes the entry. If flush 1 ends after flush 2 has registered,
        // the entry holds 2 and stays, so that others can still wait for it.
        if (it != m_flushes.end() && it->seq == seq)
            m_flushes.erase(it);
    }
    // Completed on every path, also after a failure or the end of the store; a commit, purge or
    // clear waiting for it would otherwise never go on.
    done.complete();
}

// A failed write is thrown, not returned: in a flush it costs only that snapshot, in `runCommit`
// it ends the commit with false.
Task<> OfflineCacheStore::writeSnapshot(QString deviceId, Json payload)
{
    Json file = Json::object();
    file["saved_at"] = offlineNowSeconds();
    file["device_id"] = json::fromQString(deviceId);
    file["payload"] = std::move(payload);
    const QString path = snapshotsDir() + u'/' + safeSegment(deviceId) + QStringLiteral(".json");
    auto writing = QtConcurrent::run(
        workerPool(),
        [](QString target, Json body) {
            return offlineWriteFile(target, json::writeCompact(body));
        },
        path, std::move(file));
    const bool ok = co_await writing;
    if (!ok)
        throw StateError(QStringLiteral("snapshot write failed"));
}

// Succeeds only for the projection that is open now. All bookkeeping happens before the first
// suspension, so a later `beginProjection` finds the members free and cannot mix its snapshots
// with these.
Task<bool> OfflineCacheStore::commitProjection(qint64 id, QSet<QString> deviceIds)
{
    if (isDisposed() || !m_openProjection || *m_openProjection != id)
        co_return false;
    const auto life = token();
    auto staged = std::move(m_staged);
    m_staged.clear();
    QStringList devices(deviceIds.cbegin(), deviceIds.cend());
    std::sort(devices.begin(), devices.end());
    auto flushes = std::move(m_flushesAtBegin);
    m_flushesAtBegin.clear();
    // Closing the projection here lets `runCommit` recognise a newer one by `m_openProjection`
    // being set again. Loads stay refused, as `m_distrusted` is still true.
    m_openProjection.reset();
    m_allowed = deviceIds;

    const auto previous = m_commitChain;
    Completer<> done;
    const quint64 seq = ++m_commitSeq;
    // From here on new flushes wait for this commit, so a fresh report cannot be overwritten by an
    // older staged payload.
    m_commitChain = done.future();

    bool ok = false;
    try {
        ok = co_await runCommit(id, devices, std::move(staged), std::move(flushes), previous, life);
    } catch (...) {
        ok = false;
    }
    // A later commit has already put its own future in the chain, so only the last one may reset
    // it.
    if (life && m_commitSeq == seq)
        m_commitChain = SharedFuture<>();
    done.complete();
    co_return ok;
}

// Order carries the guarantee: old writes settle, staged snapshots are written, other devices are
// purged, and the "committed" state comes last. Ending earlier leaves the marker on disk and the
// store distrusted.
Task<bool> OfflineCacheStore::runCommit(qint64 id, QStringList devices,
    std::map<QString, Json> staged, QList<SharedFuture<>> flushes, SharedFuture<> previous,
    LifeToken life)
{
    co_await previous.settled();
    for (const auto& flush : flushes)
        co_await flush.settled();
    // Checked after each wait, because a new projection, `clearAll` or `dispose` may have run
    // meanwhile.
    const auto current = [&] { return life.isCurrent() && !m_openProjection; };
    if (!current())
        co_return false;
    for (const auto& device : devices) {
        const auto it = staged.find(device);
        // A listed device without a staged snapshot fails the commit; the state would otherwise
        // promise data that was never delivered.
        if (it == staged.end())
            co_return false;
        co_await writeSnapshot(device, it->second);
        if (!current())
            co_return false;
    }
    const QSet<QString> deviceSet(devices.cbegin(), devices.cend());
    if (!co_await purgeOutside(deviceSet, life) || !current())
        co_return false;
    Json state = Json::object();
    state["state"] = "committed";
    state["projection_id"] = id;
    Json ids = Json::array();
    for (const auto& device : devices)
        ids.push_back(json::fromQString(device));
    state["device_ids"] = std::move(ids);
    if (!offlineWriteFile(stateFilePath(), json::writeCompact(state)) || !current())
        co_return false;
    m_distrusted = false;
    co_return true;
}

// Stops and waits out the work of devices outside the set before deleting, since a write still
// running could recreate a file just purged. Returns false if a newer projection took over during
// the wait.
Task<bool> OfflineCacheStore::purgeOutside(QSet<QString> devices, LifeToken life)
{
    // The futures are gathered first and awaited afterwards, because `m_flushes` and `m_writers`
    // can change during a suspension and invalidate an iterator.
    QList<SharedFuture<>> waits;
    for (auto it = m_pendingSnapshots.begin(); it != m_pendingSnapshots.end();) {
        if (devices.contains(it->first)) {
            ++it;
            continue;
        }
        cancelDebounce(it->first);
        it = m_pendingSnapshots.erase(it);
    }
    for (auto it = m_flushes.cbegin(); it != m_flushes.cend(); ++it)
        if (!devices.contains(it.key()))
            waits.append(it->done);
    for (auto it = m_writers.cbegin(); it != m_writers.cend(); ++it) {
        if (devices.contains(it.key().section(kOfflineKeySeparator, 0, 0)))
            continue;
        it.value()->waiting.reset();
        waits.append(it.value()->done.future());
    }
    for (const auto& wait : waits)
        co_await wait.settled();
    if (!life.isCurrent() || m_openProjection)
        co_return false;
    auto purging = QtConcurrent::run(
        workerPool(), [](QString root, QSet<QString> keep) { offlinePurgeFiles(root, keep); },
        m_root, devices);
    co_await purging;
    co_return true;
}

// `m_allowed` is copied for the worker, so the result reflects the ids allowed at the time of the
// call. A distrusted store and a failed listing both give an empty list, but only the failure is
// logged.
Task<QList<CachedSnapshot>> OfflineCacheStore::loadSnapshots()
{
    if (isDisposed())
        co_return {};
    ensureStateLoaded();
    if (m_distrusted)
        co_return {};
    auto reading = QtConcurrent::run(
        workerPool(),
        [](QString dir, std::optional<QSet<QString>> allowed) {
            return offlineReadSnapshots(dir, allowed);
        },
        snapshotsDir(), m_allowed);
    auto listing = co_await reading;
    if (listing.failure) {
        Log::w(QStringLiteral("store"),
            QStringLiteral("load snapshots failed: type=") + *listing.failure);
        co_return {};
    }
    co_return std::move(listing.snapshots);
}

// Runs at most one writer per session. If A is being written and B and then C arrive, C replaces B
// in `waiting`, so A and C reach the disk. All three callers share one future, which settles when
// the writer has nothing left; a refused save gets a completed one.
SharedFuture<> OfflineCacheStore::saveTranscript(
    QString deviceId, QString sessionId, TranscriptCacheEntry entry, QString source)
{
    if (!isDisposed())
        ensureStateLoaded();
    if (isDisposed() || m_distrusted || !isAllowed(deviceId)) {
        Completer<> none;
        none.complete();
        return none.future();
    }
    const QString key = deviceId + kOfflineKeySeparator + source + kOfflineKeySeparator + sessionId;
    if (const auto it = m_writers.constFind(key); it != m_writers.cend()) {
        it.value()->waiting = std::move(entry);
        return it.value()->done.future();
    }
    auto writer = std::make_shared<TranscriptWriter>();
    m_writers.insert(key, writer);
    auto future = writer->done.future();
    spawn(runTranscriptWriter(key, deviceId, sessionId, source, writer, std::move(entry)));
    return future;
}

// Writes the first window, then whatever is waiting, until nothing is left. A failed write is
// logged and does not stop the loop, and the future completes without telling success from
// failure.
Task<> OfflineCacheStore::runTranscriptWriter(QString key, QString deviceId, QString sessionId,
    QString source, std::shared_ptr<TranscriptWriter> writer, TranscriptCacheEntry first)
{
    const auto life = token();
    const QString base = transcriptBasePath(deviceId, sessionId, source);
    std::optional<TranscriptCacheEntry> next = std::move(first);
    while (next && life) {
        Json meta = Json::object();
        meta["device_id"] = json::fromQString(deviceId);
        meta["source"] = json::fromQString(source);
        meta["session_id"] = json::fromQString(sessionId);
        meta["base_offset"] = next->baseOffset;
        meta["end_offset"] = next->endOffset;
        // A time the entry already carries is kept, so storing an older window again does not make
        // it look new to the cleanup.
        meta["saved_at"] = next->savedAt.value_or(offlineNowSeconds());
        bool ok = false;
        QString failure = QStringLiteral("io");
        try {
            auto writing = QtConcurrent::run(
                workerPool(),
                [](QString bin, QString metaPath, QByteArray bytes, QByteArray metaBytes) {
                    return offlineWriteWindow(bin, metaPath, bytes, metaBytes);
                },
                base + kOfflineBinSuffix, base + kOfflineMetaSuffix, next->bytes,
                json::writeCompact(meta));
            ok = co_await writing;
        } catch (const std::exception& e) {
            failure = exceptionTypeName(e);
        }
        if (!life)
            break;
        if (!ok)
            Log::w(QStringLiteral("store"), QStringLiteral("cache write failed: type=") + failure);
        // There is no suspension between finding `waiting` empty and leaving `m_writers`, so a
        // save cannot hand its window to a writer that is about to end.
        next = std::exchange(writer->waiting, std::nullopt);
    }
    if (life && m_writers.value(key) == writer)
        m_writers.remove(key);
    writer->done.complete();
}

// Trust and permission are checked again after each wait, as a projection may have begun or ended
// meanwhile and the window may no longer be shown.
Task<std::optional<TranscriptCacheEntry>> OfflineCacheStore::loadTranscript(
    QString deviceId, QString sessionId, QString source)
{
    if (isDisposed())
        co_return std::nullopt;
    ensureStateLoaded();
    if (m_distrusted || !isAllowed(deviceId))
        co_return std::nullopt;
    const auto life = token();
    const QString key = deviceId + kOfflineKeySeparator + source + kOfflineKeySeparator + sessionId;
    // A window being written is read once its files are whole again.
    if (const auto writer = m_writers.value(key)) {
        co_await writer->done.future().settled();
        if (!life || m_distrusted || !isAllowed(deviceId))
            co_return std::nullopt;
    }
    const QString base = transcriptBasePath(deviceId, sessionId, source);
    auto reading = QtConcurrent::run(
        workerPool(),
        [](QString bin, QString meta, QString d, QString src, QString s) {
            return offlineReadWindow(bin, meta, d, src, s);
        },
        base + kOfflineBinSuffix, base + kOfflineMetaSuffix, deviceId, source, sessionId);
    auto entry = co_await reading;
    if (!life || m_distrusted || !isAllowed(deviceId))
        co_return std::nullopt;
    co_return entry;
}

// Drops the waiting window and lets the running write end before deleting; otherwise that write
// would put the files back.
Task<> OfflineCacheStore::removeTranscript(QString deviceId, QString sessionId, QString source)
{
    if (isDisposed())
        co_return;
    const auto life = token();
    const QString key = deviceId + kOfflineKeySeparator + source + kOfflineKeySeparator + sessionId;
    if (const auto writer = m_writers.value(key)) {
        writer->waiting.reset();
        co_await writer->done.future().settled();
        if (!life)
            co_return;
    }
    const QString base = transcriptBasePath(deviceId, sessionId, source);
    offlineRemoveIfPresent(base + kOfflineBinSuffix);
    offlineRemoveIfPresent(base + kOfflineMetaSuffix);
}

// The worker gets only the path and the time, so it can finish even if the store goes away
// meanwhile; the token then merely suppresses the log line.
Task<> OfflineCacheStore::cleanup()
{
    if (isDisposed())
        co_return;
    const auto life = token();
    auto cleaning = QtConcurrent::run(
        workerPool(), [](QString root, qint64 now) { return offlineCleanup(root, now); }, m_root,
        offlineNowSeconds());
    const auto failure = co_await cleaning;
    if (life && failure)
        Log::w(QStringLiteral("store"), QStringLiteral("cache cleanup error: type=") + *failure);
}

// Forgets all state in memory, waits for every running commit, flush and transcript writer, then
// deletes the folder. Deleting earlier would let one of them create files again.
Task<> OfflineCacheStore::clearAll()
{
    if (isDisposed())
        co_return;
    const auto life = token();
    bumpGeneration();
    m_openProjection.reset();
    m_staged.clear();
    m_flushesAtBegin.clear();
    for (auto& [device, timer] : m_debounce)
        timer->cancel();
    m_pendingSnapshots.clear();
    m_allowed.reset();
    // Refuses loads and transcript saves while the waits below are running.
    m_distrusted = true;
    QList<SharedFuture<>> waits;
    if (m_commitChain.isValid())
        waits.append(m_commitChain);
    for (const auto& flush : std::as_const(m_flushes))
        waits.append(flush.done);
    for (const auto& w : std::as_const(m_writers)) {
        w->waiting.reset();
        waits.append(w->done.future());
    }
    for (const auto& wait : waits)
        co_await wait.settled();
    if (!life)
        co_return;
    try {
        QDir root(m_root);
        if (root.exists())
            root.removeRecursively();
    } catch (...) {
        // Whatever is left is purged by the next projection or cleanup.
    }
    // The next call reads the state anew. With the folder gone there is no state file, so the
    // store starts as a new one with every device allowed.
    m_stateLoaded = false;
    m_distrusted = false;
}

} // namespace pelican
