/*
 * Decides which report the canvas shows and loads it: one a caller asks for, one a freshly
 * finished assistant reply points to, or the latest one tied to the current conversation. `open`
 * publishes a state, `fetch` gets and parses the bundle through the gateway and publishes the
 * outcome, and the query controller is then activated for the version shown. Two counters guard
 * the awaits: an open or a close moves `m_openSeq`, an `invalidate` moves `m_generation` too, and
 * a result whose numbers no longer match is dropped. Changes in the assistant open or close
 * reports only while it is in the foreground.
 */
#include "state/report/report_canvas_controller.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "state/report/report_gateway_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

ReportGatewayException canvasFailure(ReportErrorCode code, QString message, QString raw)
{
    return ReportGatewayException(code, std::move(message), std::move(raw), false);
}

ReportGatewayException genericCanvasFailure()
{
    return canvasFailure(ReportErrorCode::other, u"暂时无法打开"_s, QString());
}

// Title and source conversation do not matter here. An own view and a shared view of one report
// differ, because their share ids do.
bool sameShow(const ReportCanvasSource& a, const ReportCanvasSource& b)
{
    return a.reportId == b.reportId && a.shareId == b.shareId;
}

// An empty id stands for "no current conversation", so `onAssistantChanged` can compare ids
// without handling the exception.
QString currentConversationOf(const ReportCanvasAssistant& assistant)
{
    try {
        return assistant.currentConversationId();
    } catch (const StateError&) {
        return {};
    }
}

} // namespace

ReportCanvasController::ReportCanvasController(
    ReportCanvasAssistant* assistant, std::shared_ptr<ReportWorkspaceGateway> gateway, QObject* parent)
    : ControllerBase(parent)
    , m_query(new ReportQueryController(this))
    , m_gateway(std::move(gateway))
{
    // Listeners watch this controller alone, so changes of the query controller are passed on as
    // its own.
    connect(m_query, &ChangeNotifier::changed, this, [this] {
        if (!m_disposed)
            notifyChanged();
    });
    bindAssistant(assistant);
}

ReportCanvasController::~ReportCanvasController() { dispose(); }

ReportCanvasAssistant* ReportCanvasController::boundAssistant() const
{
    // An assistant whose notifier is gone is no longer bound.
    return m_assistant && m_assistantNotifier ? m_assistant : nullptr;
}

void ReportCanvasController::bindAssistant(ReportCanvasAssistant* assistant)
{
    // Binding the same assistant again does nothing while its notifier lives; once that is gone,
    // the same pointer is bound anew.
    if (m_disposed || (assistant == m_assistant && boundAssistant()))
        return;
    disconnect(m_assistantConnection);
    m_assistant = assistant;
    m_assistantNotifier = assistant ? assistant->changes() : nullptr;
    // Message ids and the conversation belong to the former assistant and would mislead the scan
    // of the new one.
    m_pendingMessageIds.clear();
    m_handledMessageIds.clear();
    m_conversationId.clear();
    if (!boundAssistant())
        return;
    // Recorded before listening, so the first change is not mistaken for a switch of conversation.
    m_conversationId = currentConversationOf(*assistant);
    m_assistantConnection = connect(m_assistantNotifier.data(), &ChangeNotifier::changed, this,
        [this] { guarded([this] { onAssistantChanged(); }); });
    // Replies that exist already are marked handled: they never open by themselves.
    scanForeground(false);
}

// Opens a report when a reply goes from pending to having a reference between two scans. Without
// `announce`, replies with a reference are merely marked as handled.
void ReportCanvasController::scanForeground(bool announce)
{
    ReportCanvasAssistant* assistant = boundAssistant();
    if (!assistant)
        return;
    // Both values are read before anything is recorded, so a missing conversation leaves the id
    // sets untouched.
    std::vector<ReportCanvasAssistant::Message> messages;
    QString conversationId;
    try {
        conversationId = assistant->currentConversationId();
        messages = assistant->currentMessages();
    } catch (const StateError&) {
        return;
    }
    for (const auto& message : messages) {
        if (message.role != ReportCanvasAssistant::Role::assistant)
            continue;
        if (message.status == ReportCanvasAssistant::Status::pending) {
            m_pendingMessageIds.insert(message.id);
            continue;
        }
        // A settled reply without a reference keeps its pending mark, so a reference that arrives
        // later still counts as new.
        if (!message.reportRef)
            continue;
        // Say "m7" was pending in the last scan and now has a reference: the removal returns true
        // and the report may open. In the next scan it returns false, so the same reply does not
        // open again.
        const bool wasPending = m_pendingMessageIds.remove(message.id);
        if (announce && wasPending) {
            // A reply that was handled, went back to pending and finished again under the same id
            // is not fresh and does not reopen.
            const bool fresh = !m_handledMessageIds.contains(message.id);
            m_handledMessageIds.insert(message.id);
            if (fresh)
                autoOpenIfEligible(*message.reportRef, conversationId);
        } else {
            m_handledMessageIds.insert(message.id);
        }
        // Opening publishes a state, and a listener may dispose this controller in response.
        if (m_disposed)
            return;
    }
    // Dropping the whole set does not make old replies open, because that also takes a pending
    // mark.
    if (m_handledMessageIds.size() > kMaxHandledMessages)
        m_handledMessageIds.clear();
}

void ReportCanvasController::autoOpenIfEligible(const ReportRefV1& reference, const QString& conversationId)
{
    if (reference.status() != ReportRefStatus::ready)
        return;
    // The report is already on screen as an own view, so a new reply about it refreshes it. A
    // shared view is excluded, as it shows the share and not the latest version.
    const bool update = isShowingReport(reference.reportId) && !m_state.isShared();
    if (!reference.wantsSidebar() && !update)
        return;
    // A reference from another conversation does not open by itself, but may update the report on
    // screen. One that names no conversation is accepted.
    if (!reference.sourceConversationId.isEmpty() && reference.sourceConversationId != conversationId
        && !update)
        return;
    spawn(openReport(reference.reportId, conversationId, reference.title));
}

void ReportCanvasController::onAssistantChanged()
{
    ReportCanvasAssistant* assistant = boundAssistant();
    if (!assistant || m_disposed)
        return;
    const QString current = currentConversationOf(*assistant);
    const bool changed = current != m_conversationId;
    // On a switch, pending marks of the old conversation are dropped and its own report is closed;
    // a shared view is not tied to the conversation and is not closed by this.
    if (changed) {
        m_conversationId = current;
        m_pendingMessageIds.clear();
        if (m_assistantForeground && !m_state.isShared())
            close();
        // Has to follow `close`, which resets this flag.
        m_restorePending = m_assistantForeground;
    }
    if (m_assistantForeground) {
        restoreBoundReport();
        // Right after a switch the replies are old ones, so they are marked without opening; the
        // restore above picks the report instead.
        scanForeground(!changed);
    }
}

void ReportCanvasController::setAssistantForeground(bool foreground)
{
    if (m_disposed || foreground == m_assistantForeground)
        return;
    m_assistantForeground = foreground;
    // Nothing is followed in the background, so old marks would make a reply that finished there
    // look new on return.
    m_pendingMessageIds.clear();
    if (foreground) {
        m_restorePending = true;
        // Called directly, so the report is restored without waiting for the assistant's next
        // change.
        onAssistantChanged();
    } else {
        close();
    }
}

// Reopens the conversation's latest report after a switch or a return to the foreground, at most
// once per request.
void ReportCanvasController::restoreBoundReport()
{
    ReportCanvasAssistant* assistant = boundAssistant();
    // The request stays pending when something is not ready yet, so the next change of the
    // assistant tries again.
    if (!m_restorePending || !assistant || !gatewayAvailable() || assistant->isLoadingInitialHistory())
        return;
    QString conversationId;
    std::vector<ReportCanvasAssistant::Message> messages;
    try {
        if (!assistant->currentMessagesLoaded())
            return;
        conversationId = assistant->currentConversationId();
        messages = assistant->currentMessages();
    } catch (const StateError&) {
        return;
    }
    // Cleared as soon as the messages are known, even if none fits; otherwise a later change could
    // open a report unasked.
    m_restorePending = false;
    // Walks from the newest message back. With references ready, empty and then one of another
    // status, the last is skipped and the empty one opens.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        // Stricter than automatic opening: message and reference must both name this conversation,
        // so a reference without a source is passed over.
        if (it->role != ReportCanvasAssistant::Role::assistant || it->conversationId != conversationId
            || !it->reportRef || it->reportRef->sourceConversationId != conversationId)
            continue;
        const ReportRefStatus status = it->reportRef->status();
        if (status != ReportRefStatus::ready && status != ReportRefStatus::empty)
            continue;
        spawn(openReport(it->reportRef->reportId, conversationId, it->reportRef->title));
        return;
    }
}

Task<> ReportCanvasController::openReport(
    QString reportId, std::optional<QString> sourceConversationId, std::optional<QString> title)
{
    // No temporaries in the awaited expression: GCC 12 destroys some of them twice.
    auto opening = open(ReportCanvasSource { std::move(reportId), std::move(sourceConversationId),
        std::nullopt, std::move(title) });
    co_await std::move(opening);
}

Task<> ReportCanvasController::openShared(ReportRoomRefV1 reference)
{
    // Without a source conversation, `generating` stays false for a shared view; the share id
    // makes `fetch` ask for the shared bundle.
    auto opening = open(ReportCanvasSource { reference.reportId, std::nullopt, reference.shareId, reference.title });
    co_await std::move(opening);
}

Task<> ReportCanvasController::open(ReportCanvasSource source)
{
    // The local copy keeps the gateway alive across the awaits, even if `replaceGateway` swaps the
    // member meanwhile.
    auto gateway = m_gateway;
    if (m_disposed || !gateway || !gateway->isAvailable())
        co_return;
    const auto life = token();
    // An open that goes ahead outranks a restore still waiting, which would otherwise replace it
    // later.
    m_restorePending = false;
    // The new number makes fetches of earlier opens stale, whichever of them answers first.
    const quint64 openSeq = ++m_openSeq;
    const quint64 generation = m_generation;
    m_query->deactivate();
    ++m_openCount;
    // The same view with content stays visible while it is fetched again, with its old error
    // cleared. Anything else starts from an empty loading state, so no other report's content
    // shows under the new source.
    if (m_state.phase != ReportCanvasPhase::closed && m_state.source && m_state.bundle
        && sameShow(*m_state.source, source)) {
        publish(m_state.copyWith(m_state.phase, source, std::nullopt));
    } else {
        ReportCanvasState loading;
        loading.phase = ReportCanvasPhase::loading;
        loading.source = source;
        publish(std::move(loading));
    }
    auto fetching = fetch(source, generation, openSeq);
    co_await std::move(fetching);
    if (!life || !openCurrent(generation, openSeq))
        co_return;
    // A failed refetch that kept the old bundle is also in the ready phase, so queries are
    // activated again for the version still shown.
    if (m_state.phase != ReportCanvasPhase::ready || !m_state.bundle)
        co_return;
    // No temporaries in the awaited expression: GCC 12 destroys some of them twice.
    ReportQueryController::IsCurrent isCurrent = [this, life, generation, openSeq] {
        return life && openCurrent(generation, openSeq);
    };
    // The query controller may call this later, so it goes through a static function that tests
    // the life token before touching the controller.
    ReportQueryController::Refresh refresh = [this, life] { return refreshCanvas(this, life); };
    // The version comes from the bundle that was loaded, as the source names just the report.
    auto activating = m_query->activate(
        gateway, std::move(isCurrent), std::move(refresh), source.reportId, m_state.bundle->versionId);
    co_await std::move(activating);
}

Task<> ReportCanvasController::refreshCanvas(ReportCanvasController* self, LifeToken life)
{
    if (life)
        co_await self->refresh();
}

// True while no open, close or invalidate has come in between; `openCurrent` additionally wants
// the canvas not to be closed.
bool ReportCanvasController::fetchCurrent(quint64 generation, quint64 openSeq) const
{
    return !m_disposed && m_generation == generation && m_openSeq == openSeq;
}

bool ReportCanvasController::openCurrent(quint64 generation, quint64 openSeq) const
{
    return fetchCurrent(generation, openSeq) && m_state.phase != ReportCanvasPhase::closed;
}

// Loads one view and publishes either ready or a failure. It takes the counters as arguments and
// does not advance them, so `refresh` can run it for the open that is already current.
Task<> ReportCanvasController::fetch(ReportCanvasSource source, quint64 generation, quint64 openSeq)
{
    auto gateway = m_gateway;
    if (!gateway)
        co_return;
    const auto life = token();
    std::optional<ReportBundleEnvelope> envelope;
    // Failures are held back until the staleness check below, so an outdated error cannot
    // overwrite a newer view.
    std::optional<ReportGatewayException> refusal;
    try {
        auto fetching = source.shareId ? gateway->sharedBundle(*source.shareId)
                                       : gateway->currentBundle(source.reportId);
        envelope = co_await std::move(fetching);
    } catch (const ReportGatewayException& e) {
        refusal = e;
    } catch (const std::exception&) {
        refusal = genericCanvasFailure();
    }
    if (!life || !fetchCurrent(generation, openSeq))
        co_return;
    if (refusal) {
        applyFailure(source, *refusal);
        co_return;
    }
    // An answer about another report is refused before it reaches the cache or the screen.
    if (envelope->reportId != source.reportId) {
        applyFailure(source,
            canvasFailure(ReportErrorCode::other, u"暂时无法打开"_s, u"bad_response:report_id"_s));
        co_return;
    }
    // For report "r1", version "v3" and generation 0 without a share, the key is
    // "r1/v3/<sha256>/-/0". The report id comes first so that `applyFailure` can evict by prefix,
    // and the hash sets changed content apart.
    const QString key = envelope->reportId + u'/' + envelope->versionId + u'/' + envelope->sha256
        + u'/' + envelope->shareId.value_or(u"-"_s) + u'/' + QString::number(generation);
    std::shared_ptr<const ReportBundleV1> bundle = m_bundleCache.value(key);
    // The cache saves parsing, not the request: the envelope has been fetched in any case.
    if (!bundle) {
        try {
            bundle = std::make_shared<const ReportBundleV1>(envelope->parseBundle());
        } catch (const ReportBundleIntegrityError& e) {
            applyFailure(source,
                canvasFailure(ReportErrorCode::other, u"报表内容校验未通过"_s, u"integrity:"_s + e.code()));
            co_return;
        } catch (const FormatError& e) {
            // An unsupported schema raised while parsing gets its own code and an upgrade text;
            // other format errors share a general one.
            const bool schema = e.message() == u"unsupported_schema_version";
            applyFailure(source,
                canvasFailure(schema ? ReportErrorCode::unsupportedSchemaVersion : ReportErrorCode::other,
                    schema ? u"请升级客户端"_s : u"报表内容无法解析"_s, u"format:"_s + e.message()));
            co_return;
        } catch (const std::exception&) {
            applyFailure(source, genericCanvasFailure());
            co_return;
        }
        // Reached after a successful parse alone, so a broken bundle is tried again next time.
        m_bundleCache.insert(key, bundle);
    }
    if (source.shareId) {
        // Comes before `publish`, because setting the status does not notify by itself. Only an
        // explicit true counts as updated since the share.
        setSharedStatus(*source.shareId,
            ReportSharedStatus { envelope->versionNo, envelope->updatedSinceShare == true, std::nullopt });
    }
    // Built from scratch, so an error label of the previous state does not carry over.
    ReportCanvasState ready;
    ready.phase = ReportCanvasPhase::ready;
    ready.source = source;
    ready.bundle = bundle;
    ready.envelope = envelope;
    publish(std::move(ready));
    // Needed for `refresh`, which does not activate the query controller again but may bring a new
    // version.
    m_query->updateVersion(bundle->versionId);
}

// Separates failures that withdraw access, which remove the content, from passing ones, which
// leave a loaded report on screen.
void ReportCanvasController::applyFailure(
    const ReportCanvasSource& source, const ReportGatewayException& failure)
{
    const QString label = reportErrorUiLabel(failure.code());
    if (failure.invalidatesCache()) {
        // The slash ends the id: "r1/" matches every cached version of "r1", shared or not, but
        // not "r10/...".
        const QString prefix = source.reportId + u'/';
        for (auto it = m_bundleCache.begin(); it != m_bundleCache.end();) {
            if (it.key().startsWith(prefix))
                it = m_bundleCache.erase(it);
            else
                ++it;
        }
        if (source.shareId)
            setSharedStatus(*source.shareId, ReportSharedStatus { std::nullopt, false, label });
        // Carries no bundle, so the withdrawn content leaves the screen together with the cache.
        ReportCanvasState gone;
        const bool revoked = failure.code() == ReportErrorCode::shareRevoked
            || failure.code() == ReportErrorCode::reportRevoked;
        gone.phase = revoked ? ReportCanvasPhase::revoked : ReportCanvasPhase::permissionChanged;
        gone.source = source;
        gone.errorLabel = label;
        publish(std::move(gone));
        m_query->deactivate();
        return;
    }
    // The failure's own message is preferred, and the label of its code fills in when it is empty.
    const QString text = failure.message().isEmpty() ? label : failure.message();
    // Content of the same view stays up with the error text beside it; a first load has no bundle
    // yet and falls through to the error phase.
    if (m_state.bundle && m_state.source && sameShow(*m_state.source, source)) {
        publish(m_state.copyWith(ReportCanvasPhase::ready, m_state.source, text));
        return;
    }
    ReportCanvasState failed;
    failed.phase = ReportCanvasPhase::error;
    failed.source = source;
    failed.errorLabel = text;
    publish(std::move(failed));
}

Task<> ReportCanvasController::refresh()
{
    if (m_disposed || !m_state.source)
        co_return;
    // Uses the current numbers instead of new ones, so it does not cancel an open in progress,
    // while a later open or close makes it stale.
    auto fetching = fetch(*m_state.source, m_generation, m_openSeq);
    co_await std::move(fetching);
}

Task<ReportHistoryItem> ReportCanvasController::rollback(QString targetVersionId)
{
    auto gateway = m_gateway;
    // A shared view cannot be rolled back from here, so it is treated like having no report open.
    if (!m_state.source || m_state.source->shareId || !gateway)
        throw canvasFailure(ReportErrorCode::other, u"没有打开的报表"_s, QString());
    const auto life = token();
    const quint64 generation = m_generation;
    const quint64 openSeq = m_openSeq;
    // Copied because `m_state` can change while the gateway works.
    const ReportCanvasSource source = *m_state.source;
    auto rolling = gateway->rollback(source.reportId, std::move(targetVersionId));
    ReportHistoryItem item = co_await std::move(rolling);
    // Reloads only if the same view is still current. The item is returned either way, since the
    // rollback has already happened.
    if (life && fetchCurrent(generation, openSeq) && isShowingReport(source.reportId)) {
        auto opening = open(source);
        co_await std::move(opening);
    }
    co_return item;
}

Task<std::vector<ReportHistoryItem>> ReportCanvasController::loadHistory()
{
    auto gateway = m_gateway;
    // With no own report open this gives an empty list, where `rollback` throws.
    if (!m_state.source || m_state.source->shareId || !gateway)
        co_return std::vector<ReportHistoryItem> {};
    auto loading = gateway->history(m_state.source->reportId);
    co_return co_await std::move(loading);
}

void ReportCanvasController::close()
{
    // Ahead of the early return, so closing a canvas that is already closed still cancels a
    // waiting restore.
    m_restorePending = false;
    if (m_disposed || m_state.phase == ReportCanvasPhase::closed)
        return;
    // Makes running fetches stale; without it a late answer would bring the closed canvas back.
    ++m_openSeq;
    publish(ReportCanvasState::closed());
    m_query->deactivate();
}

// Forgets everything learned through the current gateway. The new generation makes running fetches
// stale and also changes the cache keys.
void ReportCanvasController::invalidate()
{
    if (m_disposed)
        return;
    ++m_generation;
    ++m_openSeq;
    m_bundleCache.clear();
    // The revision moves only if statuses are really lost, so its readers do not react to clearing
    // an empty table.
    if (!m_sharedStatuses.isEmpty())
        ++m_sharedStatusRevision;
    m_sharedStatuses.clear();
    m_pendingMessageIds.clear();
    m_handledMessageIds.clear();
    m_restorePending = false;
    publish(ReportCanvasState::closed());
    m_query->deactivate();
}

void ReportCanvasController::replaceGateway(std::shared_ptr<ReportWorkspaceGateway> gateway)
{
    if (m_disposed || gateway == m_gateway)
        return;
    // Runs before the swap, so answers still due from the old gateway are already stale when the
    // new one is in place.
    invalidate();
    m_gateway = std::move(gateway);
}

void ReportCanvasController::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that `publish` and the other guarded methods do nothing during the teardown.
    m_disposed = true;
    // Cut before the query controller is disposed, so its last signals do not come back here.
    disconnect(m_query, nullptr, this, nullptr);
    m_query->dispose();
    disconnect(m_assistantConnection);
    m_assistant = nullptr;
    m_assistantNotifier = nullptr;
    m_bundleCache.clear();
    ControllerBase::dispose();
}

// True for a shared view of the report as well; callers that mean the own view also test
// `isShared`.
bool ReportCanvasController::isShowingReport(const QString& reportId) const
{
    return isOpen() && m_state.source && m_state.source->reportId == reportId;
}

bool ReportCanvasController::generating() const
{
    ReportCanvasAssistant* assistant = boundAssistant();
    return m_state.source && m_state.source->sourceConversationId && assistant
        && assistant->isConversationSending(*m_state.source->sourceConversationId);
}

bool ReportCanvasController::gatewayAvailable() const { return m_gateway && m_gateway->isAvailable(); }

void ReportCanvasController::setSharedStatus(const QString& shareId, ReportSharedStatus status)
{
    // An equal status is not stored again, so the revision counts real changes. Listeners are told
    // by the caller's following `publish`.
    const auto held = m_sharedStatuses.constFind(shareId);
    if (held != m_sharedStatuses.cend() && *held == status)
        return;
    m_sharedStatuses.insert(shareId, std::move(status));
    ++m_sharedStatusRevision;
}

ReportSharedStatus ReportCanvasController::sharedStatusOf(const QString& shareId) const
{
    // A share not seen yet yields a default status, not an error.
    return m_sharedStatuses.value(shareId);
}

void ReportCanvasController::publish(ReportCanvasState state)
{
    if (m_disposed)
        return;
    // The state is in place before listeners run, so they read the new one.
    m_state = std::move(state);
    notifyChanged();
}

} // namespace pelican
