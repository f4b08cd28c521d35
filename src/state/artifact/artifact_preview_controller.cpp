/*
 * Keeps one transfer controller for the current conversation identity and hands preview and
 * download requests to it. Both kinds of request go through ensureTransfer(), which reuses the
 * controller while the identity string stays the same and otherwise has createTransfer() retire
 * the old one, wait for the cache and make a new one. Callers that arrive during a creation share
 * its future. Token and generation checks after the waits drop work that a binding change or
 * disposal has overtaken. The cache is opened once and is kept across identities.
 */
#include "state/artifact/artifact_preview_controller.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "protocol/artifact/artifact_failure.h"
#include "state/artifact/artifact_access.h"
#include "state/artifact/artifact_transfer_controller.h"
#include "state/artifact/assistant_artifact_source.h"
#include "state/artifact/managed_artifact_cache.h"
#include "state/artifact/session_guarded_artifact_access.h"
#include "activity/activity_registry.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using Kind = ArtifactTransportErrorKind;

ArtifactTransferOutcome unavailableOutcome()
{
    return ArtifactTransferOutcome::failed(Kind::Unavailable);
}

} // namespace

ArtifactPreviewController::ArtifactPreviewController(AccessOf accessOf, ContextOf contextOf,
    CacheOpener opener, TransferMaker maker, QObject* parent)
    : ControllerBase(parent)
    , m_accessOf(std::move(accessOf))
    , m_contextOf(std::move(contextOf))
    , m_opener(std::move(opener))
    , m_maker(std::move(maker))
{
    if (!m_opener)
        m_opener = [] { return ManagedArtifactCache::open(); };
    if (!m_maker) {
        m_maker = [](std::shared_ptr<ArtifactAccess> access,
                      std::shared_ptr<ManagedArtifactCache> cache, ArtifactTransferContext context) {
            return std::make_shared<ArtifactTransferController>(
                std::move(access), &activityRegistry(), std::move(cache), std::move(context));
        };
    }
}

// The call is qualified because virtual dispatch no longer reaches further down from a destructor;
// after an explicit dispose() it returns at once.
ArtifactPreviewController::~ArtifactPreviewController() { ArtifactPreviewController::dispose(); }

std::unique_ptr<ArtifactPreviewController> ArtifactPreviewController::forAssistant(
    std::shared_ptr<AssistantArtifactSource> assistant, QObject* parent)
{
    // Each read runs the binding's session check (a failure throws to the caller).
    const auto negotiatedAccess = [assistant]() -> std::shared_ptr<SessionGuardedArtifactAccess> {
        auto access = assistant->artifactAccess();
        // A missing access is an error and throws, while an access without a contract revision is
        // a plain null, which openPreview() shows as Denied with UpgradeRequired. Reading
        // contract() may start a negotiation, so a later call can succeed.
        if (!access)
            throw ArtifactAccessException(Kind::Unavailable, false);
        return access->contract().hasRevision() ? access : nullptr;
    };
    AccessOf accessOf = [negotiatedAccess]() -> std::shared_ptr<ArtifactAccess> {
        return negotiatedAccess();
    };
    ContextOf contextOf = [assistant, negotiatedAccess]() -> std::optional<ArtifactTransferContext> {
        // The same condition as for the access, so a context is not handed out while the contract
        // has no revision.
        if (!negotiatedAccess())
            return std::nullopt;
        return ArtifactTransferContext { assistant->businessProvider(), assistant->principal(),
            ArtifactScope::conversation(assistant->currentConversationId()) };
    };
    return std::make_unique<ArtifactPreviewController>(
        std::move(accessOf), std::move(contextOf), CacheOpener(), TransferMaker(), parent);
}

Task<ArtifactTransferOutcome> ArtifactPreviewController::openPreview(ArtifactDescriptorV1 descriptor)
{
    if (isDisposed())
        co_return unavailableOutcome();
    // The selection is published before the wait, so it also serves as the check afterwards. If A
    // is opened and then B while the transfer controller is still being made, A resumes, finds B
    // selected and ends as Unavailable, and B goes on.
    m_selected = descriptor;
    m_selectedState = {};
    notifyChanged();
    const auto life = token();
    const QString id = descriptor.artifactId();
    const auto transfer = co_await ensureTransfer();
    if (!life.isCurrent() || !isCurrentSelection(id))
        co_return unavailableOutcome();
    if (transfer) {
        auto opening = transfer->openPreview(std::move(descriptor));
        co_return co_await std::move(opening);
    }
    // Visible only while there is no transfer controller, since selectedPreviewSnapshot() prefers
    // the controller's own state.
    m_selectedState = ArtifactPreviewSnapshot::of(ArtifactPreviewPhase::Denied, Kind::UpgradeRequired);
    notifyChanged();
    co_return unavailableOutcome();
}

void ArtifactPreviewController::closePreview()
{
    if (!m_selected)
        return;
    // Cancelled before the reset, because the id is read from the selection. This stops the
    // preview transfer alone; a download of the same artifact goes on.
    if (m_transfer)
        m_transfer->cancel(m_selected->artifactId());
    m_selected.reset();
    m_selectedState = {};
    notifyChanged();
}

Task<ArtifactTransferOutcome> ArtifactPreviewController::downloadOriginal(
    ArtifactDescriptorV1 descriptor)
{
    if (isDisposed())
        co_return unavailableOutcome();
    const auto life = token();
    const auto transfer = co_await ensureTransfer();
    // Unlike openPreview(), this does not look at the selection, so a download survives the
    // preview being closed or changed.
    if (!life.isCurrent() || !transfer)
        co_return unavailableOutcome();
    auto downloading = transfer->downloadOriginal(std::move(descriptor));
    co_return co_await std::move(downloading);
}

ArtifactDownloadSnapshot ArtifactPreviewController::downloadSnapshotOf(
    const QString& artifactId) const
{
    // Without a transfer controller each artifact reads as a default snapshot, so download states
    // disappear together with the identity they belonged to.
    return m_transfer ? m_transfer->downloadStateOf(artifactId) : ArtifactDownloadSnapshot {};
}

ArtifactPreviewSnapshot ArtifactPreviewController::selectedPreviewSnapshot() const
{
    if (m_selected && m_transfer)
        return m_transfer->previewStateOf(m_selected->artifactId());
    return m_selectedState;
}

void ArtifactPreviewController::bindingChanged()
{
    if (isDisposed())
        return;
    m_selected.reset();
    m_selectedState = {};
    // A creation still waiting for the old transfer's purge or for the cache finds another
    // generation when it resumes and makes no controller. The old one is detached before the
    // notice, so listeners do not read its states.
    bumpGeneration();
    auto old = detach();
    notifyChanged();
    if (old)
        spawn(retire(std::move(old)));
}

void ArtifactPreviewController::dispose()
{
    if (isDisposed())
        return;
    bumpGeneration();
    auto old = detach();
    ControllerBase::dispose();
    if (old)
        spawn(retire(std::move(old)));
}

Task<ArtifactPreviewController::TransferPtr> ArtifactPreviewController::ensureTransfer()
{
    // Both are read on each request, even when a controller exists, so a failed session check or a
    // lost contract stops the request before anything is reused.
    auto access = m_accessOf();
    auto context = m_contextOf();
    if (!access || !context || isDisposed())
        co_return TransferPtr();
    const QString identity = context->identity();
    if (m_transfer && m_transferIdentity == identity)
        co_return TransferPtr(m_transfer);
    // Taken before the creation starts: it may end (and be forgotten) before it is awaited.
    auto pending = m_pendingCreation ? *m_pendingCreation : SharedFuture<TransferPtr>();
    if (!m_pendingCreation) {
        Completer<TransferPtr> done;
        pending = done.future();
        // Stored before the spawn: stored afterwards, a creation that ended at once would leave
        // its settled future here for later callers.
        m_pendingCreation = pending;
        spawn(createTransfer(identity, done, ++m_creationAttempt));
    }
    co_return co_await pending;
}

Task<> ArtifactPreviewController::createTransfer(
    QString identity, Completer<TransferPtr> done, quint64 attempt)
{
    const auto life = token();
    // Clears the pending slot only for the latest attempt. The token is tested first, because
    // after a wait this object may be gone and its members must not be read.
    const auto forget = [this, &life, attempt] {
        if (life && m_creationAttempt == attempt)
            m_pendingCreation.reset();
    };
    try {
        // The old identity's files are purged before the new controller is made. A purge that
        // fails with a std::exception is logged in retire() and does not stop the creation.
        if (auto old = detach()) {
            auto retiring = retire(std::move(old));
            co_await std::move(retiring);
            if (!life) {
                done.complete(nullptr);
                co_return;
            }
        }
        const quint64 generation = life.generation();
        const auto cache = co_await openCache();
        TransferPtr made;
        if (life && generation == this->generation()) {
            // Access and context are read again, because they may have changed during the waits.
            // If the identity is now another one, no controller is made and the waiting callers
            // receive null.
            auto access = m_accessOf();
            auto context = m_contextOf();
            if (access && context && context->identity() == identity) {
                made = m_maker(std::move(access), cache, std::move(*context));
                m_transfer = made;
                m_transferIdentity = identity;
                m_transferConnection = connect(made.get(), &ChangeNotifier::changed, this,
                    [this] { notifyChanged(); });
            }
        }
        // Forgotten before the future settles, so a caller that resumes and asks again finds the
        // new controller or, after a failure, starts a new attempt.
        forget();
        done.complete(std::move(made));
    } catch (...) {
        forget();
        done.fail(std::current_exception());
    }
}

Task<std::shared_ptr<ManagedArtifactCache>> ArtifactPreviewController::openCache()
{
    if (m_cache)
        co_return std::shared_ptr(m_cache);
    if (!m_pendingCache) {
        Completer<std::shared_ptr<ManagedArtifactCache>> done;
        m_pendingCache = done.future();
        spawn(runCacheOpening(done));
    }
    // The opening is never forgotten, so the pending future is still there.
    const auto pending = *m_pendingCache;
    co_return co_await pending;
}

Task<> ArtifactPreviewController::runCacheOpening(
    Completer<std::shared_ptr<ManagedArtifactCache>> done)
{
    const auto life = token();
    // A copy, so that the function object outlives the wait even if this controller is destroyed
    // meanwhile.
    const auto opener = m_opener;
    try {
        auto cache = co_await opener();
        // Reconciled before the cache is handed out, so no transfer starts on an unreconciled one.
        co_await cache->reconcile();
        if (life)
            m_cache = cache;
        done.complete(std::move(cache));
    } catch (...) {
        // Kept as it is: every later open and download fails with the same error.
        done.fail(std::current_exception());
    }
}

ArtifactPreviewController::TransferPtr ArtifactPreviewController::detach()
{
    if (m_transferConnection)
        disconnect(m_transferConnection);
    m_transferConnection = {};
    m_transferIdentity.clear();
    return std::exchange(m_transfer, nullptr);
}

bool ArtifactPreviewController::isCurrentSelection(const QString& artifactId) const
{
    return m_selected && m_selected->artifactId() == artifactId;
}

// Static and owner of its pointer, so a spawned retirement can finish after the preview controller
// is gone. Disposal comes after the purge, also when the purge failed with a std::exception.
Task<> ArtifactPreviewController::retire(TransferPtr transfer)
{
    try {
        co_await transfer->purgeAndCancel();
    } catch (const std::exception& e) {
        Log::w(u"artifact"_s, u"purge failed error="_s + exceptionTypeName(e));
    }
    transfer->dispose();
}

} // namespace pelican
