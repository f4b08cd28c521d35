/*
 * Takes an artifact from resolving through the cache lookup and the fetch to a committed cache
 * file, publishing its progress as preview or download state. openPreview() and downloadOriginal()
 * both go through start(), which keeps one run per artifact and purpose and gives later callers
 * the same future; runAndFinish() frees that slot when run() ends. run() resolves at most twice,
 * and fetch() tries up to twice per resolve, resuming a partial file where ranges are supported.
 * Access and content failures become a state and an outcome, while exceptions that run() does not
 * handle reach callers through the future.
 */
#include "state/artifact/artifact_transfer_controller.h"

#include "core/spawn.h"
#include "core/text.h"
#include "protocol/artifact/artifact_failure.h"
#include "state/artifact/artifact_access.h"
#include "state/artifact/artifact_renderer_registry.h"
#include "state/artifact/managed_artifact_cache.h"
#include "activity/activity_registry.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using Kind = ArtifactTransportErrorKind;

ArtifactContentException contentFailure(Kind kind, bool retriable)
{
    return ArtifactContentException(kind, retriable);
}

// Accepts a response only if its body continues exactly where the file ends. At offset 0 that is a
// 200, or a 206 starting at 0; at offset 500 it is a 206 starting at 500. A 200 at offset 500 is a
// Conflict, because its body would be the whole file appended behind the first 500 bytes.
void validateResponse(const ArtifactContentResponse& response, qint64 offset)
{
    const int status = response.statusCode;
    // Expired is the kind that makes run() resolve once more for a fresh access.
    if (status == 401 || status == 403)
        throw contentFailure(Kind::Expired, true);
    if (status == 413)
        throw contentFailure(Kind::Oversize, false);
    const bool resumed = status == 206 && response.rangeStart == offset;
    if (offset > 0 && !resumed)
        throw contentFailure(Kind::Conflict, false);
    if (offset == 0 && (status == 200 || (status == 206 && response.rangeStart == 0)))
        return;
    if (offset > 0)
        return;
    if (status >= 500)
        throw contentFailure(Kind::Unavailable, true);
    throw contentFailure(Kind::OriginMissing, false);
}

// Each UTF-16 code unit taken modulo 256 as one byte.
QString etagVersion(const QString& tag)
{
    // Hashing gives a version of fixed form, "etag:" and 64 hex digits, whatever characters the
    // tag holds. Taking the low byte means that U+0141 enters the hash as 0x41.
    QByteArray bytes;
    bytes.reserve(tag.size());
    for (const QChar c : tag)
        bytes.append(char(c.unicode() & 0xFF));
    return u"etag:"_s
        + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The purpose is part of the key, so a preview and a download of the same artifact run and are
// cancelled separately.
QString transferKey(const QString& artifactId, ArtifactPurpose purpose)
{
    return artifactId + u':' + wireName(purpose);
}

SharedFuture<ArtifactTransferOutcome> settledWith(ArtifactTransferOutcome outcome)
{
    Completer<ArtifactTransferOutcome> done;
    done.complete(std::move(outcome));
    return done.future();
}

} // namespace

ArtifactTransferController::ArtifactTransferController(std::shared_ptr<ArtifactAccess> access,
    ActivityRegistry* registry, std::shared_ptr<ManagedArtifactCache> cache,
    ArtifactTransferContext context)
    : m_access(std::move(access))
    , m_registry(registry)
    , m_cache(std::move(cache))
    , m_context(std::move(context))
{
}

ArtifactTransferController::~ArtifactTransferController() = default;

Task<ArtifactTransferOutcome> ArtifactTransferController::openPreview(ArtifactDescriptorV1 descriptor)
{
    // Refused before start(), so an artifact that cannot be previewed costs no resolve request.
    if (!descriptor.canPreview()) {
        setPreview(descriptor.artifactId(),
            ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Unsupported, Kind::PreviewUnsupported));
        co_return ArtifactTransferOutcome::failed(Kind::PreviewUnsupported);
    }
    const auto future = start(std::move(descriptor), ArtifactPurpose::Preview);
    co_return co_await future;
}

Task<ArtifactTransferOutcome> ArtifactTransferController::downloadOriginal(
    ArtifactDescriptorV1 descriptor)
{
    if (!descriptor.canDownload()) {
        setDownload(descriptor.artifactId(),
            ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Denied, Kind::Unavailable));
        co_return ArtifactTransferOutcome::failed(Kind::Unavailable);
    }
    const auto future = start(std::move(descriptor), ArtifactPurpose::Download);
    co_return co_await future;
}

ArtifactPreviewSnapshot ArtifactTransferController::previewStateOf(const QString& artifactId) const
{
    // An id without a recorded state yields a default snapshot.
    return m_previewStates.value(artifactId);
}

ArtifactDownloadSnapshot ArtifactTransferController::downloadStateOf(
    const QString& artifactId) const
{
    return m_downloadStates.value(artifactId);
}

void ArtifactTransferController::cancel(const QString& artifactId)
{
    // Looks up the preview key alone, so downloads are untouched. The map entry is const, but a
    // copy shares its state, so cancelling the copy fires the signal that the running transfer
    // holds.
    const auto it = m_signals.constFind(transferKey(artifactId, ArtifactPurpose::Preview));
    if (it != m_signals.cend())
        ArtifactCancellationSignal(*it).cancel();
}

Task<> ArtifactTransferController::purgeAndCancel()
{
    // Keeps this object alive across the wait, which requires that it is owned by a shared_ptr.
    const auto self = shared_from_this();
    // A copy of the signals, because a cancelled transfer may finish and remove its entry from
    // m_signals while the loop runs. The signals fire before the purge starts, but the runs are
    // not awaited.
    const auto pending = m_signals.values();
    for (auto signal : pending)
        signal.cancel();
    const auto cache = m_cache;
    auto purging = cache->purgeManagedCache(m_context.cacheScope());
    co_await std::move(purging);
}

void ArtifactTransferController::dispose()
{
    if (isDisposed())
        return;
    // The entries in m_running are left alone; the runs remove them as they end, and their futures
    // still settle.
    const auto pending = m_signals.values();
    for (auto signal : pending)
        signal.cancel();
    m_content.close();
    ControllerBase::dispose();
}

SharedFuture<ArtifactTransferOutcome> ArtifactTransferController::start(
    ArtifactDescriptorV1 descriptor, ArtifactPurpose purpose)
{
    if (isDisposed())
        return settledWith(ArtifactTransferOutcome::failed(Kind::Unavailable));
    const QString key = transferKey(descriptor.artifactId(), purpose);
    const auto running = m_running.constFind(key);
    // A second request for the same artifact and purpose joins the running one, so two quick
    // clicks on a download cause one fetch. The descriptor of the second request is not used.
    if (running != m_running.cend())
        return running->future;
    const ArtifactCancellationSignal signal;
    m_signals.insert(key, signal);
    Completer<ArtifactTransferOutcome> done;
    // The number tells runs of the same key apart, so a finishing run removes its own entry and
    // not a later one's.
    const quint64 id = m_nextId++;
    // Entered before the spawn, so a run that ends at once finds its entry to remove; a leftover
    // entry would hand its old result to later callers.
    m_running.insert(key, Running { id, done.future() });
    spawn(runAndFinish(std::move(descriptor), purpose, signal, done, key, id));
    return done.future();
}

Task<> ArtifactTransferController::runAndFinish(ArtifactDescriptorV1 descriptor,
    ArtifactPurpose purpose, ArtifactCancellationSignal signal,
    Completer<ArtifactTransferOutcome> done, QString key, quint64 id)
{
    // The spawned run owns a reference, so the controller lives until the result is delivered,
    // even if its owner lets go earlier.
    const auto self = shared_from_this();
    // Marks the transfer as activity for the whole run and is closed before the result is
    // delivered. Without a registry it stays a default lease.
    ActivityLease lease;
    if (m_registry)
        lease = m_registry->acquire(ActivitySite::ArtifactTransfer);
    std::optional<ArtifactTransferOutcome> outcome;
    std::exception_ptr error;
    try {
        auto running = run(std::move(descriptor), purpose, signal);
        outcome = co_await std::move(running);
    } catch (...) {
        error = std::current_exception();
    }
    lease.close();
    // Freed before the future settles, so a caller that resumes and asks again starts a new run
    // instead of receiving this finished one.
    const auto it = m_running.constFind(key);
    if (it != m_running.cend() && it->id == id) {
        m_running.remove(key);
        m_signals.remove(key);
    }
    if (error)
        done.fail(error);
    else
        done.complete(std::move(*outcome));
}

Task<ArtifactTransferOutcome> ArtifactTransferController::run(
    ArtifactDescriptorV1 descriptor, ArtifactPurpose purpose, ArtifactCancellationSignal signal)
{
    const QString id = descriptor.artifactId();
    // Replaces what an earlier run left behind, such as an error or a local path.
    if (purpose == ArtifactPurpose::Preview)
        setPreview(id, {});
    else
        setDownload(id, ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Downloading));

    // The second pass happens only when the first fetch ended as Expired and was not cancelled;
    // the other endings return from within the loop.
    for (int pass = 0; pass < 2; ++pass) {
        std::optional<ResolveResultV1> resolved;
        std::optional<ArtifactContentException> resolveFailure;
        try {
            const auto access = m_access;
            auto resolving = access->resolve(ArtifactResolveRequestV1 { m_context.scope, id, purpose });
            resolved = co_await std::move(resolving);
        } catch (const ArtifactAccessException& e) {
            resolveFailure.emplace(e.kind(), e.retriable());
        } catch (const std::exception&) {
            // Other standard exceptions count as Unavailable, which applyError() shows as Offline
            // for a preview and as Failed for a download.
            resolveFailure.emplace(Kind::Unavailable, true);
        }
        if (resolveFailure) {
            applyError(id, purpose, resolveFailure->kind());
            co_return ArtifactTransferOutcome::failed(resolveFailure->kind());
        }
        const ResolveResultV1 result = std::move(*resolved);
        // The run does not wait for a conversion. It ends with the resolver's result and no path,
        // and a later request resolves again.
        if (!result.isReady()) {
            applyNonReady(id, purpose, result);
            co_return ArtifactTransferOutcome { std::nullopt, result, std::nullopt };
        }
        const ResolvedArtifactAccess& access = *result.access;
        // Downloads have one fixed ceiling, while a preview's depends on its render type and the
        // representation granted. No limit at all means that this preview is not permitted.
        std::optional<qint64> limit = kMaxDownloadBytes;
        if (purpose == ArtifactPurpose::Preview)
            limit = ArtifactRendererRegistry::previewByteLimit(descriptor, access);
        if (!limit) {
            applyError(id, purpose, Kind::PreviewUnsupported);
            co_return ArtifactTransferOutcome::failed(Kind::PreviewUnsupported);
        }
        // Checked before any byte is fetched. An announced length of 0 is refused just like one
        // above the limit.
        if (access.contentLength && (*access.contentLength < 1 || *access.contentLength > *limit)) {
            applyError(id, purpose, Kind::Oversize);
            co_return ArtifactTransferOutcome::failed(Kind::Oversize);
        }
        const ManagedArtifactCacheKey key = cacheKey(descriptor, result);
        const auto cache = m_cache;
        // The cache is asked after the resolve, so a cached file saves the fetch but not the
        // access decision: an artifact whose resolve fails is not shown from the cache. A hit
        // above the current limit is not used.
        auto looking = cache->lookup(key);
        const auto hit = co_await std::move(looking);
        if (hit && hit->size <= *limit) {
            applyReady(id, purpose, result, *hit);
            co_return ArtifactTransferOutcome { hit->path, result, std::nullopt };
        }
        std::optional<ManagedArtifactCacheEntry> entry;
        std::optional<ArtifactContentException> fetchFailure;
        try {
            auto fetching = fetch(descriptor, access, result.purpose, key, signal, *limit);
            entry = co_await std::move(fetching);
        } catch (const ArtifactContentException& e) {
            fetchFailure.emplace(e.kind(), e.retriable());
        }
        if (fetchFailure) {
            // A refused access URL: one more resolve gives a fresh one.
            if (fetchFailure->kind() == Kind::Expired && pass == 0 && !signal.isCancelled())
                continue;
            applyError(id, purpose, fetchFailure->kind());
            co_return ArtifactTransferOutcome::failed(fetchFailure->kind());
        }
        // fetch() gives no entry when the cache grants no write lease or its commit yields none.
        if (!entry) {
            applyError(id, purpose, Kind::Unavailable);
            co_return ArtifactTransferOutcome::failed(Kind::Unavailable);
        }
        applyReady(id, purpose, result, *entry);
        co_return ArtifactTransferOutcome { entry->path, result, std::nullopt };
    }
    applyError(id, purpose, Kind::Expired);
    co_return ArtifactTransferOutcome::failed(Kind::Expired);
}

Task<std::optional<ManagedArtifactCacheEntry>> ArtifactTransferController::fetch(
    ArtifactDescriptorV1 descriptor, ResolvedArtifactAccess access, ArtifactPurpose purpose,
    ManagedArtifactCacheKey key, ArtifactCancellationSignal signal, qint64 limit)
{
    const auto cache = m_cache;
    auto beginning = cache->beginWrite(key, access.supportsRange);
    auto lease = co_await std::move(beginning);
    if (!lease)
        co_return std::nullopt;
    // Bytes already in the leased file are a partial transfer to be continued: with 300 bytes on
    // disk, the first request starts at byte 300. A file that does not exist has size 0.
    qint64 offset = QFileInfo(lease->file).size();
    // Without range support the partial file cannot be continued, so it is deleted and a new lease
    // is taken.
    if (offset > 0 && !access.supportsRange) {
        if (!QFile::remove(lease->file))
            throw StateError(u"partial artifact file cannot be deleted"_s);
        auto again = cache->beginWrite(key, false);
        lease = co_await std::move(again);
        if (!lease)
            co_return std::nullopt;
        offset = 0;
    }
    const QString id = descriptor.artifactId();
    // The second attempt exists to resume the first, so it is made only where ranges are
    // supported.
    const int attempts = access.supportsRange ? 2 : 1;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        QFile file(lease->file);
        // Starts at the offset, so the limit check and the reported progress cover the whole file
        // and not just this response.
        qint64 count = offset;
        std::optional<qint64> expected;
        const auto onHead = [&](const ArtifactContentResponse& response) {
            validateResponse(response, offset);
            // Finds the size of the complete file, preferring the resolver's figure, then the
            // range total. The response's own length counts only the part being sent, so the
            // offset is added: 300 bytes on disk and a length of 700 give 1000. If none is known,
            // only the limit applies.
            if (access.contentLength)
                expected = access.contentLength;
            else if (response.rangeTotal)
                expected = response.rangeTotal;
            else if (response.contentLength)
                expected = offset + *response.contentLength;
            if (expected && (*expected < 1 || *expected > limit))
                throw contentFailure(Kind::Oversize, false);
            // Opened only after the response has passed the checks, so a refused one neither
            // truncates nor extends the file. A resumed transfer appends; a transfer from 0
            // discards old content.
            const auto mode = offset > 0 ? QIODevice::WriteOnly | QIODevice::Append
                                         : QIODevice::WriteOnly | QIODevice::Truncate;
            if (!file.open(mode))
                throw contentFailure(Kind::Unavailable, true);
        };
        const auto onChunk = [&](QByteArray chunk) {
            // Checked for each chunk as well, so data that still arrives after a cancel is not
            // written.
            if (signal.isCancelled())
                throw contentFailure(Kind::Unavailable, true);
            count += chunk.size();
            // Nothing beyond the limit or the announced total is written.
            if (count > limit || (expected && count > *expected))
                throw contentFailure(Kind::Oversize, false);
            if (file.write(chunk) != chunk.size())
                throw contentFailure(Kind::Unavailable, true);
            if (purpose == ArtifactPurpose::Preview) {
                auto state = ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Checking);
                state.receivedBytes = count;
                state.totalBytes = expected;
                setPreview(id, std::move(state));
            } else {
                auto state = ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Downloading);
                state.receivedBytes = count;
                state.totalBytes = expected;
                setDownload(id, std::move(state));
            }
        };
        std::optional<ArtifactContentException> failure;
        try {
            const auto rangeStart = offset > 0 ? std::optional<qint64>(offset) : std::nullopt;
            auto getting = m_content.get(access, rangeStart, signal, onHead, onChunk);
            co_await std::move(getting);
            // A file that is not open here means that no response head was accepted, so there is
            // nothing to commit.
            if (!file.isOpen() || !file.flush())
                throw contentFailure(Kind::Unavailable, true);
            file.close();
            // A body that ended early is retriable: if 600 of 1000 bytes arrived and ranges are
            // supported, the next attempt asks from byte 600.
            if (expected && count != *expected)
                throw contentFailure(Kind::Conflict, true);
        } catch (const ArtifactContentException& e) {
            failure.emplace(e.kind(), e.retriable());
        } catch (...) {
            // Other exceptions are not retried here; the file is closed and they pass on to run().
            file.close();
            throw;
        }
        if (!failure) {
            // The descriptor's hash belongs to the original, so it is given to the commit only for
            // that representation; a converted preview has different bytes.
            const bool original = access.representation == ArtifactRepresentation::Original;
            const auto digest = original ? std::optional<QString>(descriptor.sha256()) : std::nullopt;
            auto committing = cache->commit(*lease, digest, access.contentType, descriptor.name());
            co_return co_await std::move(committing);
        }
        // Closing writes out buffered data, so the size read below is the real one.
        file.close();
        // The partial file is kept only if another attempt follows; otherwise it is deleted before
        // the failure goes up to run().
        if (signal.isCancelled() || !failure->retriable() || attempt == attempts) {
            QFile::remove(lease->file);
            throw *failure;
        }
        // Read from disk rather than taken from count, which already includes a chunk whose write
        // failed.
        offset = QFileInfo(lease->file).size();
    }
    co_return std::nullopt;
}

ManagedArtifactCacheKey ArtifactTransferController::cacheKey(
    const ArtifactDescriptorV1& descriptor, const ResolveResultV1& result) const
{
    const ResolvedArtifactAccess& access = *result.access;
    // A blank tag counts as missing. The version then combines the content hash with the
    // representation and the media type, so an original and a converted preview of the same
    // artifact do not share a cache entry.
    const QString tag = access.etag ? unicodeTrim(*access.etag) : QString();
    const QString version = !tag.isEmpty() ? etagVersion(tag)
                                           : descriptor.sha256() + u':'
            + wireName(access.representation) + u':' + access.contentType;
    return ManagedArtifactCacheKey(
        m_context.cacheScope(), descriptor.artifactId(), version, result.purpose);
}

void ArtifactTransferController::setPreview(const QString& artifactId, ArtifactPreviewSnapshot state)
{
    // Stored before the notice, so a listener that reads the state back gets the new one.
    m_previewStates.insert(artifactId, std::move(state));
    notifyChanged();
}

void ArtifactTransferController::setDownload(
    const QString& artifactId, ArtifactDownloadSnapshot state)
{
    m_downloadStates.insert(artifactId, std::move(state));
    notifyChanged();
}

void ArtifactTransferController::applyNonReady(
    const QString& artifactId, ArtifactPurpose purpose, const ResolveResultV1& result)
{
    // A download has no phases for converting or blocked, so each result that is not ready shows
    // as Failed, without an error kind.
    if (purpose == ArtifactPurpose::Download) {
        setDownload(artifactId, ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Failed));
        return;
    }
    ArtifactPreviewPhase phase = ArtifactPreviewPhase::Failed;
    switch (result.state) {
    case ArtifactResolveState::Converting:
        phase = ArtifactPreviewPhase::Converting;
        break;
    case ArtifactResolveState::Unsupported:
        phase = ArtifactPreviewPhase::Unsupported;
        break;
    case ArtifactResolveState::Blocked:
        phase = ArtifactPreviewPhase::Blocked;
        break;
    case ArtifactResolveState::Ready:
    case ArtifactResolveState::Failed:
        break;
    }
    setPreview(artifactId, ArtifactPreviewSnapshot::of(phase));
}

void ArtifactTransferController::applyError(
    const QString& artifactId, ArtifactPurpose purpose, ArtifactTransportErrorKind kind)
{
    if (purpose == ArtifactPurpose::Download) {
        ArtifactDownloadPhase phase = ArtifactDownloadPhase::Failed;
        // Expired, Revoked and UpgradeRequired are refusals of access and share the Denied phase;
        // the kind stored beside it keeps them apart.
        if (kind == Kind::Expired || kind == Kind::Revoked || kind == Kind::UpgradeRequired)
            phase = ArtifactDownloadPhase::Denied;
        else if (kind == Kind::Oversize)
            phase = ArtifactDownloadPhase::Oversize;
        setDownload(artifactId, ArtifactDownloadSnapshot::of(phase, kind));
        return;
    }
    ArtifactPreviewPhase phase = ArtifactPreviewPhase::Failed;
    // Without a default branch a compiler can warn when a new kind has no phase yet. Oversize has
    // no preview phase of its own and shows as Failed, with the kind still telling the cause.
    switch (kind) {
    case Kind::Expired:
        phase = ArtifactPreviewPhase::Expired;
        break;
    case Kind::Revoked:
    case Kind::UpgradeRequired:
        phase = ArtifactPreviewPhase::Denied;
        break;
    case Kind::Unavailable:
        phase = ArtifactPreviewPhase::Offline;
        break;
    case Kind::PreviewUnsupported:
        phase = ArtifactPreviewPhase::Unsupported;
        break;
    case Kind::Oversize:
    case Kind::OriginMissing:
    case Kind::PreviewFailed:
    case Kind::Conflict:
        break;
    }
    setPreview(artifactId, ArtifactPreviewSnapshot::of(phase, kind));
}

void ArtifactTransferController::applyReady(const QString& artifactId, ArtifactPurpose purpose,
    const ResolveResultV1& result, const ManagedArtifactCacheEntry& entry)
{
    const ResolvedArtifactAccess& access = *result.access;
    if (purpose == ArtifactPurpose::Preview) {
        // DirectReady means that the file is the original itself, PreviewReady that it is another
        // representation.
        const auto phase = access.representation == ArtifactRepresentation::Original
            ? ArtifactPreviewPhase::DirectReady
            : ArtifactPreviewPhase::PreviewReady;
        auto state = ArtifactPreviewSnapshot::of(phase);
        state.localPath = entry.path;
        // Received and total are both the size of the file, so a cache hit shows as complete
        // although nothing was fetched.
        state.receivedBytes = entry.size;
        state.totalBytes = entry.size;
        state.contentType = access.contentType;
        state.representation = access.representation;
        setPreview(artifactId, std::move(state));
    } else {
        auto state = ArtifactDownloadSnapshot::of(ArtifactDownloadPhase::Ready);
        state.localPath = entry.path;
        state.receivedBytes = entry.size;
        state.totalBytes = entry.size;
        setDownload(artifactId, std::move(state));
    }
}

} // namespace pelican
