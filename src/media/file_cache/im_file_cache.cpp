/*
 * Downloads message files into one principal's folder and serves them from there later. A cached
 * file is a payload plus a JSON record under the same key, and the record is written last, so a
 * payload without one is not served. `download` joins the running job for a key or starts one;
 * `runDownload` awaits `downloadOnce`, removes the job from `m_inFlight` and completes the future
 * its callers share. `lookup` judges the files on disk for both `download` and `localPathOf`.
 * `clearAll` sets `m_closed` to turn new requests away, then waits for the running jobs before the
 * folder goes.
 */
#include "media/file_cache/im_file_cache.h"

#include "activity/activity_registry.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/file_system_error.h"
#include "core/http_client.h"
#include "core/json_file.h"
#include "core/json_read.h"
#include "core/platform_paths.h"
#include "core/request_scope.h"
#include "core/spawn.h"
#include "log/log.h"
#include "media/file_cache/im_file_cache_entry.h"
#include "media/file_cache/im_file_cache_transport.h"
#include "media/files/received_file_mark.h"
#include "protocol/im/im_file_url_policy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <vector>

namespace pelican {

using namespace Qt::StringLiterals;

namespace {

const QString kImFileTag = QStringLiteral("im-file");
const QString kImFileMetaSuffix = QStringLiteral(".meta.json");
// Payloads found under this suffix are renamed by `lookup` to the extension their record gives.
const QString kImFileLegacySuffix = QStringLiteral(".bin");
// Meta records are a few hundred bytes; anything far larger is not ours.
constexpr qint64 kImFileMaxMetaBytes = 64 * 1024;

// The server refused the answer by its head; nothing of the body was read.
struct ImFileRefusedStatus {
    // Thrown from the head callback and caught around the await in `downloadOnce`. Like the two
    // structs below it is no std::exception, so handlers for that type do not take it.
    int status;
};
struct ImFileRefusedLength {
    // Either 0 or above `kImFileMaxBytes`; an unknown length of -1 is not refused.
    qint64 declared;
};
// The body passed the size limit while it was read.
struct ImFileDownloadInterrupted {
    QString reason;
};

// Gives the kind of an HTTP failure or the exception's type name; the exception's message text
// stays out of the log.
QString imFileErrorText(const std::exception& error)
{
    if (const auto* http = dynamic_cast<const HttpException*>(&error))
        return u"HttpException("_s + httpErrorKindName(http->kind()) + u')';
    return exceptionTypeName(error);
}

qint64 imFileNowSeconds()
{
    // Whole seconds, the unit in which `cleanup` compares `saved_at` with `kImFileKeepSeconds`.
    return clock().nowMicros() / 1000000;
}

std::optional<Json> imFileReadRecord(const QString& path)
{
    // Every read failure becomes none. `lookup` then reports a conflict, and `cleanup` treats the
    // entry as saved at 0.
    auto read = readJsonFile(path, kImFileMaxMetaBytes);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.document);
}

bool imFileRemove(const QString& path)
{
    return QFile::remove(path);
}

} // namespace

// What one download needs, held by shared pointer so that it outlives the cache if the cache is
// destroyed during the transfer. `life` tells whether the cache's members may still be touched.
struct ImFileCache::DownloadJob {
    Identity identity;
    QString key;
    QString payloadPath;
    qint64 expectedSize = 0;
    QString mime;
    QString name;
    ProgressFn onProgress;
    // Tells this job's entry in `m_inFlight` from a later one under the same key.
    quint64 serial = 0;
    ActivityLease lease;
    LifeToken life;
    std::shared_ptr<ImFileCacheTransport> transport;
};

// `m_root` is computed from `m_documentsDir` and `m_namespace`, so both must stay declared before
// it in the class.
ImFileCache::ImFileCache(QString documentsDir, PrincipalCacheNamespace ns,
    std::shared_ptr<ImFileCacheTransport> transport, ActivityRegistry* activityRegistry)
    : m_documentsDir(std::move(documentsDir))
    , m_namespace(std::move(ns))
    , m_root(m_namespace.directoryPathUnder(m_documentsDir) + QStringLiteral("/im_files"))
    , m_transport(transport ? std::move(transport) : std::make_shared<HttpImFileCacheTransport>())
    , m_registry(activityRegistry)
    , m_requests(std::make_unique<RequestScope>())
{
}

ImFileCache::~ImFileCache()
{
    // Coroutines still waiting see their token turn false and leave the members alone.
    m_life.kill();
}

std::unique_ptr<ImFileCache> ImFileCache::open(
    PrincipalCacheNamespace ns, ActivityRegistry* activityRegistry)
{
    const QString documents = PlatformPaths::documentsDir();
    if (documents.isEmpty())
        throw FileSystemError(QStringLiteral("no documents directory"));
    return std::make_unique<ImFileCache>(documents, std::move(ns), nullptr, activityRegistry);
}

QString ImFileCache::metaPathOf(const QString& key) const
{
    return m_root + u'/' + key + kImFileMetaSuffix;
}

QString ImFileCache::payloadPathOf(
    const QString& key, const QString& name, const QString& mime) const
{
    return m_root + u'/' + key + imFilePayloadExtension(name, mime);
}

QStringList ImFileCache::payloadFilesOf(const QString& key) const
{
    QStringList files;
    // The dot ends the key, so the key "ab" does not pick up "abc.pdf".
    const QString prefix = m_root + u'/' + key + u'.';
    QDirIterator it(m_root, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(prefix) && !path.endsWith(kImFileMetaSuffix) && it.fileInfo().isFile()
            && !it.fileInfo().isSymLink())
            files.append(path);
    }
    return files;
}

void ImFileCache::deleteResourceFiles(const QString& key) const
{
    // The record goes first: if the removal stops halfway, what remains is a payload without a
    // record, which is not served and which `cleanup` removes as loose.
    imFileRemove(metaPathOf(key));
    for (const auto& path : payloadFilesOf(key))
        imFileRemove(path);
}

// Compares the record with the asking identity, then the payload with the record. It deletes
// nothing; the callers decide that from the kind. Its one change on disk is the rename of a legacy
// payload.
ImFileCache::Lookup ImFileCache::lookup(const Identity& identity, const QString& key)
{
    const QString metaPath = metaPathOf(key);
    if (QFileInfo::exists(metaPath)) {
        const auto record = imFileReadRecord(metaPath);
        const auto stored
            = record ? ImStoredFileIdentity::tryParse(*record) : std::nullopt;
        // An unreadable record is a conflict as well, since nothing shows whose payload it is.
        // `cleanup` later drops such an entry as expired.
        if (!stored || stored->resourceId != identity.resourceId || stored->url != identity.url
            || stored->isVod != identity.isVod)
            return { LookupKind::Conflict, {} };
        // Built from the stored name and media type, not the caller's, so a request with another
        // display name still finds the payload.
        const QString payloadPath = payloadPathOf(key, stored->name, stored->mime);
        const QString legacyPath = m_root + u'/' + key + kImFileLegacySuffix;
        QString candidate;
        if (QFileInfo(payloadPath).isFile())
            candidate = payloadPath;
        else if (payloadPath == legacyPath || !QFileInfo(legacyPath).isFile())
            return { LookupKind::MissingOwnedPayload, {} };
        else
            candidate = legacyPath;
        // `stored->size` is the count of bytes received when the file was downloaded, so a payload
        // cut short or grown since then is noticed here.
        if (QFileInfo(candidate).size() != stored->size)
            return { LookupKind::CorruptOwned, {} };
        if (candidate != payloadPath) {
            // QFile::rename does not overwrite. If it fails because a file has appeared at the new
            // path meanwhile, one of the recorded size is accepted as the payload.
            if (!QFile::rename(candidate, payloadPath)) {
                const QFileInfo moved(payloadPath);
                if (moved.isFile() && moved.size() == stored->size)
                    return { LookupKind::Hit, payloadPath };
                Log::w(kImFileTag,
                    u"legacy cache migration failed resource="_s + identity.resourceId
                        + u" err=FileSystemError"_s);
                return { LookupKind::Conflict, {} };
            }
        }
        return { LookupKind::Hit, payloadPath };
    }
    // Without a record the payload's owner and full length are unknown, so it is reported as an
    // orphan and never as a hit.
    return { payloadFilesOf(key).isEmpty() ? LookupKind::Missing : LookupKind::OrphanPayload, {} };
}

Task<std::optional<QString>> ImFileCache::download(QString url, QString resourceId,
    qint64 expectedSize, QString mime, QString name, bool isVod, ProgressFn onProgress)
{
    if (m_closed)
        co_return std::nullopt;
    if (!isImFileSizeInRange(expectedSize)) {
        Log::w(kImFileTag,
            u"download rejected invalid expected size resource="_s + resourceId + u" expected="_s
                + QString::number(expectedSize));
        co_return std::nullopt;
    }
    if (isVod ? !isImVodUrlAllowed(url) : !isImFileUrlAllowed(url)) {
        Log::w(kImFileTag, u"download rejected untrusted URL"_s);
        co_return std::nullopt;
    }
    const QString key = imFileKeyOf(resourceId);
    const QString payloadPath = payloadPathOf(key, name, mime);
    const Identity identity { resourceId, url, isVod };
    // Nothing suspends between this check and the insert below, so on the UI thread two callers
    // cannot both start a download for one key.
    if (const auto running = m_inFlight.constFind(key); running != m_inFlight.constEnd()) {
        // The payload path is compared too: the same identity with a name or media type that gives
        // another extension would expect another file, and is refused while the job runs.
        if (running->identity == identity && running->payloadPath == payloadPath) {
            // A copy of the future, because `runDownload` removes the entry while this caller is
            // still waiting.
            auto shared = running->result;
            co_return co_await shared;
        }
        Log::w(kImFileTag, u"download identity conflict resource="_s + resourceId);
        co_return std::nullopt;
    }

    auto job = std::make_shared<DownloadJob>();
    job->identity = identity;
    job->key = key;
    job->payloadPath = payloadPath;
    job->expectedSize = expectedSize;
    job->mime = std::move(mime);
    job->name = std::move(name);
    job->onProgress = std::move(onProgress);
    job->serial = m_nextSerial++;
    job->life = m_life.token();
    job->transport = m_transport;
    if (m_registry)
        job->lease = m_registry->acquire(ActivitySite::ImFileCacheDownload);
    Completer<std::optional<QString>> done;
    auto result = done.future();
    // Inserted before the job is spawned: a cache hit can end without waiting for the network, and
    // an entry added after that would never be removed.
    m_inFlight.insert(key, InFlight { identity, payloadPath, result, job->serial });
    spawn(runDownload(std::move(job), std::move(done)));
    co_return co_await result;
}

// Wraps one download so that its future is completed whatever happens; otherwise the callers
// sharing it, and `clearing`, would wait forever.
Task<> ImFileCache::runDownload(
    std::shared_ptr<DownloadJob> job, Completer<std::optional<QString>> done)
{
    std::optional<QString> answer;
    try {
        auto once = downloadOnce(job);
        answer = co_await std::move(once);
    } catch (...) {
        answer.reset();
    }
    // `m_inFlight` belongs to the cache, which may be gone by now. The serial check leaves alone
    // an entry that another job has put under the key.
    if (job->life) {
        const auto it = m_inFlight.constFind(job->key);
        if (it != m_inFlight.constEnd() && it->serial == job->serial)
            m_inFlight.remove(job->key);
    }
    // The entry is removed and the lease closed before completion, so a caller resumed by it that
    // asks again finds no finished job to join.
    job->lease.close();
    done.complete(answer);
}

// Looks in the cache first, then streams the body straight into the payload path and writes the
// record at the end. After each resume `job->life` is checked before a member is used.
Task<std::optional<QString>> ImFileCache::downloadOnce(std::shared_ptr<DownloadJob> job)
{
    // Refers into `job`, which the coroutine's own parameter keeps alive.
    const QString& id = job->identity.resourceId;
    try {
        const Lookup found = lookup(job->identity, job->key);
        switch (found.kind) {
        case LookupKind::Hit:
            co_return found.path;
        case LookupKind::Conflict:
            Log::w(kImFileTag, u"download cache conflict resource="_s + id);
            co_return std::nullopt;
        case LookupKind::OrphanPayload:
        case LookupKind::MissingOwnedPayload:
        case LookupKind::CorruptOwned:
            // Clears every payload under the key, so that the new one does not end up beside an
            // old one with another extension.
            deleteResourceFiles(job->key);
            break;
        case LookupKind::Missing:
            break;
        }
        // Strict mode rejects a malformed URL where QUrl's tolerant mode would try to repair it.
        const QUrl url(job->identity.url, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            Log::w(kImFileTag, u"download bad url resource="_s + id);
            co_return std::nullopt;
        }
        if (!QDir().mkpath(QFileInfo(job->payloadPath).absolutePath()))
            throw FileSystemError(QStringLiteral("cache folder not created"));

        // Opened only once the head is accepted, so a refused answer creates no file. The
        // callbacks refer to these locals, which live in the coroutine frame until the exchange
        // has been awaited.
        QFile payload(job->payloadPath);
        bool headSeen = false;
        qint64 declared = -1;
        qint64 total = 0;
        bool interrupted = false;
        std::optional<QString> streamError;
        auto exchange = job->transport->get(
            url, !job->identity.isVod,
            [&](const ImFileHttpHead& head) {
                headSeen = true;
                declared = head.contentLength;
                // Any status outside 200 to 299 ends the exchange before the length is looked at.
                if (head.status < 200 || head.status > 299)
                    throw ImFileRefusedStatus { head.status };
                // -1 passes, because a server may leave the length out; the chunk callback then
                // enforces the limit.
                if (head.contentLength == 0 || head.contentLength > kImFileMaxBytes)
                    throw ImFileRefusedLength { head.contentLength };
                if (!payload.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    throw FileSystemError(QStringLiteral("payload not opened"));
            },
            [&](QByteArray chunk) {
                // Counted before the write, so the chunk that crosses the limit never reaches the
                // disk.
                total += chunk.size();
                if (total > kImFileMaxBytes)
                    throw ImFileDownloadInterrupted { QStringLiteral("size limit") };
                if (payload.write(chunk) != chunk.size())
                    throw FileSystemError(QStringLiteral("payload not written"));
                if (job->onProgress) {
                    // A throwing progress callback must not abort a transfer that other callers
                    // may share.
                    try {
                        job->onProgress(total, declared);
                    } catch (...) {
                    }
                }
            },
            m_requests.get());
        try {
            co_await std::move(exchange);
        } catch (const ImFileRefusedStatus& refused) {
            // The cache may have been destroyed during the await, and the deletion below needs its
            // `m_root`.
            if (!job->life)
                co_return std::nullopt;
            Log::w(kImFileTag,
                u"download http "_s + QString::number(refused.status) + u" resource="_s + id);
            co_return std::nullopt;
        } catch (const ImFileRefusedLength& refused) {
            if (!job->life)
                co_return std::nullopt;
            deleteResourceFiles(job->key);
            Log::w(kImFileTag,
                u"download rejected response size resource="_s + id + u" declared="_s
                    + QString::number(refused.declared) + u" expected="_s
                    + QString::number(job->expectedSize));
            co_return std::nullopt;
        } catch (const ImFileDownloadInterrupted&) {
            // Falls through to the common path, which closes and deletes the partial payload.
            interrupted = true;
        } catch (const std::exception& error) {
            // Without a head the payload was never opened, so there is nothing to remove. Once a
            // head was seen, the error is kept for the common path below.
            if (!headSeen) {
                if (job->life)
                    Log::w(kImFileTag,
                        u"download connect failed resource="_s + id + u" err="_s
                            + imFileErrorText(error));
                co_return std::nullopt;
            }
            streamError = imFileErrorText(error);
        }
        // Closed before it is deleted or marked, since Windows does not remove a file that is
        // still open.
        payload.close();
        // A payload left behind here has no record, so a later `cleanup` takes it for a loose
        // file.
        if (!job->life)
            co_return std::nullopt;
        if (streamError)
            Log::w(kImFileTag, u"download stream failed resource="_s + id + u" err="_s + *streamError);
        // The bytes received must be in range and equal the declared length if there is one: 900
        // bytes are dropped when 1000 were declared and kept when the length is -1. The caller's
        // expected size appears only in the log.
        if (!interrupted && !streamError
            && (!isImFileSizeInRange(total) || (declared != -1 && declared != total))) {
            Log::w(kImFileTag,
                u"download size mismatch resource="_s + id + u" got="_s + QString::number(total)
                    + u" declared="_s + QString::number(declared) + u" expected="_s
                    + QString::number(job->expectedSize));
            deleteResourceFiles(job->key);
            co_return std::nullopt;
        }
        // `clearAll` may have closed the cache during the transfer; even a complete file is then
        // discarded.
        if (m_closed || interrupted || streamError) {
            deleteResourceFiles(job->key);
            co_return std::nullopt;
        }
        // Before the record makes the file a hit, so no caller opens it unmarked.
        markReceivedFile(job->payloadPath, job->identity.url);
        // Stores the received count as the size, which `lookup` later compares with the file.
        const ImFileCacheEntry entry { id, job->identity.isVod, job->name, job->mime, total,
            job->identity.url, imFileNowSeconds() };
        // From this write on `lookup` can answer a hit, so it has to stay the last step.
        if (!writeJsonFileAtomic(metaPathOf(job->key), entry.toJson()))
            throw FileSystemError(QStringLiteral("meta record not written"));
        co_return job->payloadPath;
    } catch (const std::exception& error) {
        if (job->life) {
            Log::w(kImFileTag, u"download failed resource="_s + id + u" err="_s + imFileErrorText(error));
            deleteResourceFiles(job->key);
        }
    }
    co_return std::nullopt;
}

std::optional<QString> ImFileCache::localPathOf(
    const QString& resourceId, qint64 size, bool isVod, const QString& url)
{
    // `size` is only checked for its range; the payload's length is compared with the record.
    if (m_closed || !isImFileSizeInRange(size)
        || (isVod ? !isImVodUrlAllowed(url) : !isImFileUrlAllowed(url)))
        return std::nullopt;
    try {
        const QString key = imFileKeyOf(resourceId);
        const Lookup found = lookup(Identity { resourceId, url, isVod }, key);
        switch (found.kind) {
        case LookupKind::Hit:
            return found.path;
        case LookupKind::CorruptOwned:
            deleteResourceFiles(key);
            return std::nullopt;
        case LookupKind::Conflict:
            Log::w(kImFileTag, u"cache identity conflict resource="_s + resourceId);
            return std::nullopt;
        // A payload without a record stays, because a running download may be writing it at this
        // moment.
        default:
            return std::nullopt;
        }
    } catch (const std::exception& error) {
        Log::w(kImFileTag,
            u"localPathOf failed resource="_s + resourceId + u" err="_s + imFileErrorText(error));
    }
    return std::nullopt;
}

// Groups each record with its payloads and deletes them together. Nothing here suspends, so
// `m_inFlight` cannot change between the steps.
void ImFileCache::cleanup()
{
    try {
        if (!QFileInfo(m_root).isDir())
            return;
        const qint64 now = imFileNowSeconds();
        struct Unit {
            qint64 savedAt = 0;
            qint64 bytes = 0;
            QStringList paths;
        };
        // Records and other files are collected first and matched afterwards, as the iterator may
        // give a payload before its record.
        QStringList metas;
        QSet<QString> loose;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!it.fileInfo().isFile())
                continue;
            if (path.endsWith(kImFileMetaSuffix))
                metas.append(path);
            else
                loose.insert(path);
        }
        std::vector<Unit> units;
        for (const auto& meta : std::as_const(metas)) {
            Unit unit;
            // A missing or unreadable `saved_at` leaves 0, so the entry counts as expired below.
            if (const auto record = imFileReadRecord(meta); record && record->is_object()) {
                const auto saved = record->find("saved_at");
                if (saved != record->end())
                    unit.savedAt = json::truncatedInteger(*saved).value_or(0);
            }
            unit.paths.append(meta);
            // "k.meta.json" gives the prefix "k.", so "k.pdf" moves out of `loose` into this unit.
            // What stays in `loose` has no record.
            const QString prefix = meta.chopped(kImFileMetaSuffix.size()) + u'.';
            for (auto l = loose.begin(); l != loose.end();) {
                if (l->startsWith(prefix)) {
                    unit.paths.append(*l);
                    l = loose.erase(l);
                } else {
                    ++l;
                }
            }
            for (const auto& path : std::as_const(unit.paths))
                unit.bytes += std::max<qint64>(0, QFileInfo(path).size());
            units.push_back(std::move(unit));
        }
        // A payload being downloaded has no record yet and would look loose; removing it would
        // break the transfer.
        QSet<QString> writing;
        for (const auto& running : std::as_const(m_inFlight))
            writing.insert(running.payloadPath);
        for (const auto& path : std::as_const(loose)) {
            if (!writing.contains(path))
                imFileRemove(path);
        }
        const auto drop = [](const Unit& unit) {
            for (const auto& path : unit.paths)
                imFileRemove(path);
        };
        std::vector<Unit> kept;
        for (auto& unit : units) {
            // An entry exactly `kImFileKeepSeconds` old is still kept.
            if (unit.savedAt < now - kImFileKeepSeconds)
                drop(unit);
            else
                kept.push_back(std::move(unit));
        }
        qint64 totalBytes = 0;
        for (const auto& unit : kept)
            totalBytes += unit.bytes;
        if (totalBytes > kImFileCacheMaxTotalBytes) {
            // Sorted oldest first, then dropped until the rest fits: with a limit of 64 MiB, three
            // entries of 30 MiB make 90, and dropping the oldest leaves 60.
            std::sort(kept.begin(), kept.end(),
                [](const Unit& a, const Unit& b) { return a.savedAt < b.savedAt; });
            for (const auto& unit : kept) {
                if (totalBytes <= kImFileCacheMaxTotalBytes)
                    break;
                drop(unit);
                totalBytes -= unit.bytes;
            }
        }
    } catch (const std::exception& error) {
        Log::w(kImFileTag, u"im file cleanup error: "_s + imFileErrorText(error));
    }
}

Task<> ImFileCache::clearAll()
{
    if (!m_clearing) {
        // Set before anything is awaited, so no new download can join those being waited for. It
        // is never reset.
        m_closed = true;
        Completer<> done;
        m_clearing = done.future();
        spawn(clearing(std::move(done)));
    }
    // Awaits a copy, since the cache and its member may be destroyed in the meantime.
    auto clearing = *m_clearing;
    co_await clearing;
}

Task<> ImFileCache::clearing(Completer<> done)
{
    const auto life = m_life.token();
    // The futures are copied out because each finishing job removes its entry from `m_inFlight`
    // during the waits below.
    QList<SharedFuture<std::optional<QString>>> running;
    for (const auto& download : std::as_const(m_inFlight))
        running.append(download.result);
    for (auto& download : running)
        co_await download.settled();
    // If the cache was destroyed while waiting, `m_root` is gone and the folder is left as it is.
    if (life) {
        QDir root(m_root);
        if (root.exists() && !root.removeRecursively())
            Log::w(kImFileTag, u"clearAll failed err=FileSystemError"_s);
    }
    // Completed even when the folder could not be removed, so that callers of `clearAll` resume in
    // either case.
    done.complete();
}

} // namespace pelican
