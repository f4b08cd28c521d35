/*
 * Drives the page of one agent session: the transcript, the composer with its replies, the echoes
 * of sent images, and the file view. Hub envelopes, store changes and timers come in through the
 * listeners of start(), change the state here and end in rebuild(), which recomputes the list and
 * announces it. A reply is tracked by its correlation id from sendReply() until a result, a
 * time-out or the transcript itself settles it. Identity is fixed at construction; once the inputs
 * point elsewhere, composerIsCurrent() fails and retireComposer() drops the drafts and echoes.
 */
#include "state/agents/session_detail_controller.h"

#include "core/deferred.h"
#include "core/errors.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "media/files/image_normalization.h"
#include "model/markdown/markdown_link.h"
#include "protocol/agents/hub_envelope.h"
#include "protocol/agents/reply_inject_result_data.h"
#include "state/agents/agent_session_file_controller.h"
#include "state/agents/session_close_coordinator.h"
#include "state/agents/session_rename.h"
#include "state/agents/transcript_cache.h"
#include "state/agents/transcript_controller.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

const QString kDetailPageClosed = u"页面已关闭"_s;

bool detailBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

Task<> ignoreDetailFailure(Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
    }
}

// The data is taken by value because this coroutine can still be running after stageEcho() has
// returned. A failed save is swallowed, and the echo then lives in memory alone.
Task<> saveDetailEcho(SentImageStore* store, QString corrId, QString deviceId,
    QList<PendingImage> images, QString text, QString sessionId)
{
    try {
        co_await store->save(std::move(corrId), std::move(deviceId), std::move(images),
            std::move(text), std::move(sessionId));
    } catch (const std::exception&) {
    }
}


} // namespace

QString foldQueuedReplyText(const QString& text)
{
    QString out = text;
    // Each character is replaced on its own and runs are not collapsed, so "a\r\nb" keeps two
    // spaces between the letters. Queued replies and transcript messages both pass through here,
    // which makes them comparable.
    for (QChar& c : out) {
        if (c == u'\r' || c == u'\n' || c == u'\t')
            c = u' ';
    }
    return out.trimmed();
}

// The ids and the scope are copied from m_inputs, not from the moved-from parameter. They keep
// their values when updateInputs() replaces m_inputs, and composerIsCurrent() compares the two to
// notice that the page was pointed at another session.
SessionDetailController::SessionDetailController(
    SessionDetailInputs inputs, bool compactTranscript, QObject* parent)
    : ControllerBase(parent)
    , m_inputs(std::move(inputs))
    , m_compact(compactTranscript)
    , m_scope(m_inputs.truthStore, m_inputs.hub)
    , m_deviceId(m_inputs.device.deviceId)
    , m_sessionId(m_inputs.session.sessionId)
    , m_source(m_inputs.session.source)
{
    const auto& cacheNs = m_inputs.transcriptCache->principalNamespace();
    const auto& storeNs = m_inputs.sentImageStore->cacheNamespace();
    // The transcript cache and the image store must belong to the same principal. A mismatch
    // throws before the transcript controller is created or the hub is linked.
    if (cacheNs.toString() != storeNs.toString()) {
        throw StateError(u"SessionDetailPage cache namespaces must match: "_s + cacheNs.toString()
            + u" != "_s + storeNs.toString());
    }
    QPointer<HubClient> hub = m_inputs.hub.get();
    m_transcript = std::make_unique<TranscriptController>(m_inputs.transcriptCache, m_deviceId,
        m_sessionId, m_source, m_inputs.session.offset,
        [hub] {
            if (hub)
                hub->reconnectIfSilentFor();
        },
        [this](const Envelope& e) { sendTranscriptEnvelope(e); });
    m_fileFactory = [](const QString& path, const SessionDetailInputs& in) {
        const auto none = [](QString, QString) -> Task<bool> { co_return false; };
        return std::make_unique<AgentSessionFileController>(in.device.deviceId, in.hub, path,
            in.session.sessionId, in.session.source, in.truthStore, none, none);
    };
    linkHub();
    rebuild();
}

void SessionDetailController::linkHub()
{
    // updateInputs() calls this again for another hub. Without the disconnect the former hub would
    // go on reporting its connection changes as this page's.
    disconnect(m_hubLink);
    m_hubLink = connect(m_inputs.hub, &HubClient::connectedChanged, this, &SessionDetailController::hubConnectionChanged);
}

bool SessionDetailController::hubConnected() const
{
    return m_inputs.hub && m_inputs.hub->isConnected();
}

Task<std::optional<Envelope>> SessionDetailController::injectReplyCommand(const QString& text)
{
    return m_inputs.hub->sendCommandForResult(u"reply_inject"_s, Json { { "text", json::toStd(text) } },
        m_inputs.device.deviceId, m_inputs.session.sessionId);
}

std::unique_ptr<SessionCloseRequest> SessionDetailController::closeRequest() const
{
    return std::make_unique<SessionCloseRequest>(m_inputs.hub, m_inputs.truthStore, m_inputs.device.deviceId, liveSession());
}

std::shared_ptr<SessionRenameRequest> SessionDetailController::renameRequest() const
{
    const SessionSnapshot live = liveSession();
    return std::make_shared<SessionRenameRequest>(
        m_inputs.hub, m_inputs.truthStore, m_inputs.device.deviceId, live.sessionId, live.source);
}

SessionDetailController::~SessionDetailController()
{
    // The qualified name states which dispose() runs, since a destructor no longer reaches an
    // override in a derived class. After an earlier dispose() the call returns at once.
    SessionDetailController::dispose();
}

void SessionDetailController::start()
{
    if (m_started || isDisposed())
        return;
    m_started = true;
    HubClient* hub = m_inputs.hub;
    m_envelopeListeners.push_back(hub->addEnvelopeListener([this](const Envelope& e) { onTranscriptEnvelope(e); }));
    m_envelopeListeners.push_back(hub->addEnvelopeListener([this](const Envelope& e) { onReplyResult(e); }));
    // The hook is looked up for each envelope, so a channel may install or clear it after start().
    m_envelopeListeners.push_back(hub->addEnvelopeListener([this](const Envelope& e) {
        if (m_commandHook && !isDisposed())
            m_commandHook(e);
    }));
    m_connections.push_back(connect(m_inputs.truthStore, &TruthStore::changed, this, [this] { onLiveTruth(); }));
    m_connections.push_back(connect(hub, &HubClient::connectedChanged, this, [this](bool c) { onConnectionChanged(c); }));
    m_connections.push_back(connect(hub, &HubClient::enabledChanged, this, [this](bool) { rebuild(); }));
    m_connections.push_back(connect(m_transcript.get(), &TranscriptController::changed, this,
        [this] { onTranscriptProgress(); }));
    // The starting value for onConnectionChanged(), which recovers only on a change from
    // disconnected to connected.
    m_lastConnected = hub->isConnected();
    spawn(boot());
    spawn(initEcho());
}

void SessionDetailController::detach()
{
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    // The listener ids belong to the hub they were registered with. The scope still refers to the
    // hub given at construction, while m_inputs may already hold another.
    if (m_scope.client()) {
        auto* hub = const_cast<HubClient*>(m_scope.client());
        for (const auto id : m_envelopeListeners)
            hub->removeEnvelopeListener(id);
    }
    m_envelopeListeners.clear();
}

void SessionDetailController::dispose()
{
    if (isDisposed())
        return;
    if (m_fileController) {
        m_fileController->dispose();
        m_fileController.reset();
    }
    for (const auto& c : m_connections)
        disconnect(c);
    m_connections.clear();
    m_expectTimeout.cancel();
    m_catchUpTicker.cancel();
    detach();
    // The map is emptied before any waiter completes, because completing one may resume code that
    // comes back to this controller. Each pending command is answered as failed, so no send() is
    // left waiting.
    auto waiters = std::move(m_commandWaiters);
    m_commandWaiters.clear();
    for (auto& [corr, waiter] : waiters)
        waiter.complete(CommandAnswer { false, kDetailPageClosed });
    m_echoTimers.clear();
    m_replyDrafts.clear();
    m_attachments.clear();
    if (m_transcript)
        m_transcript->dispose();
    ControllerBase::dispose();
}

void SessionDetailController::updateInputs(SessionDetailInputs inputs)
{
    // The comparisons have to come before the move below, which overwrites the old inputs.
    const bool otherHub = inputs.hub != m_inputs.hub;
    const bool moved = inputs.truthStore != m_inputs.truthStore || otherHub
        || inputs.device.deviceId != m_inputs.device.deviceId
        || inputs.session.source != m_inputs.session.source
        || inputs.session.sessionId != m_inputs.session.sessionId;
    m_inputs = std::move(inputs);
    if (otherHub)
        linkHub();
    if (moved && m_fileController)
        m_fileController->invalidate();
    if (!composerIsCurrent())
        retireComposer();
    rebuild();
}

void SessionDetailController::setCompactTranscript(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    rebuild();
}

bool SessionDetailController::composerIsCurrent() const
{
    // m_retired is never reset, so pointing the inputs back at the first session does not revive
    // the composer.
    return !m_retired && m_scope.accepts(m_inputs.truthStore, m_inputs.hub)
        && m_inputs.device.deviceId == m_deviceId && m_inputs.session.sessionId == m_sessionId
        && m_inputs.session.source == m_source;
}

bool SessionDetailController::canObserveTranscript() const
{
    // Observing needs the device and an observed session; control is a separate question to the
    // store. A session can thus be readable here while canControlComposer() is false.
    return composerIsCurrent() && m_inputs.hub->isEnabled()
        && m_inputs.truthStore->canObserveDevice(m_deviceId)
        && m_inputs.truthStore->observedSession(m_deviceId, m_source, m_sessionId).has_value();
}

bool SessionDetailController::canControlComposer() const
{
    return composerIsCurrent() && m_inputs.hub->isEnabled()
        && m_inputs.truthStore->canControlSession(m_deviceId, m_source, m_sessionId);
}

SessionSnapshot SessionDetailController::liveSession() const
{
    if (auto s = m_inputs.truthStore->observedSession(
            m_inputs.device.deviceId, m_inputs.session.source, m_inputs.session.sessionId))
        return *s;
    return m_inputs.session;
}

bool SessionDetailController::canReadSessionFile() const
{
    return composerIsCurrent()
        && AgentSessionFileController::available(
            m_inputs.truthStore, m_inputs.hub, m_deviceId, m_source, m_sessionId);
}

bool SessionDetailController::attachEnabled() const
{
    return supportsAgentFileAttachments(m_source);
}

// Blank messages are left out exactly as in consumeLocalCodexQueuedReplies(). The count stored
// with a reply is therefore also an index into the list of texts built there.
int SessionDetailController::visibleUserMessageCount() const
{
    int count = 0;
    for (const auto& m : m_transcript->messages()) {
        if (m.role == "user"_L1 && !detailBlank(m.text))
            ++count;
    }
    return count;
}

int SessionDetailController::assistantReplyCount() const
{
    int count = 0;
    for (const auto& m : m_transcript->messages()) {
        if (m.role == "assistant"_L1 && !detailBlank(m.text))
            ++count;
    }
    return count;
}

bool SessionDetailController::showsNormalView() const
{
    if (!composerIsCurrent())
        return false;
    const TruthStore* store = m_inputs.truthStore;
    // Before the first live snapshot, a session missing from the store proves nothing, so the
    // normal view stays. After it, the device must be projected and the session observed.
    return !store->liveSnapshotSeen()
        || (store->isProjectedDevice(m_deviceId)
            && store->observedSession(m_deviceId, m_source, m_sessionId).has_value());
}

bool SessionDetailController::actionPending() const
{
    const SessionSnapshot live = liveSession();
    return !live.pending.empty() || live.state == "plan"_L1 || live.state == "question"_L1;
}

bool SessionDetailController::composerFloats() const
{
    return canControlComposer() && !actionPending() && m_transcript->pendingQueued().isEmpty();
}

bool SessionDetailController::thinking() const
{
    // A pending action, plan or question means the agent waits for the user, which outranks both
    // the running state and an expected reply.
    return (liveSession().state == "running"_L1 || m_expectingReply) && !actionPending();
}

void SessionDetailController::sendTranscriptEnvelope(const Envelope& envelope)
{
    // While the session cannot be observed or the hub is down, the envelope is dropped, not
    // queued; recoverAfterConnection() has the transcript recover later.
    if (canObserveTranscript() && m_inputs.hub->isConnected())
        m_inputs.hub->send(envelope);
}

void SessionDetailController::onTranscriptEnvelope(const Envelope& envelope)
{
    if (!isDisposed() && canObserveTranscript())
        m_transcript->handleEnvelope(envelope);
}

void SessionDetailController::onLiveTruth()
{
    if (isDisposed())
        return;
    if (!composerIsCurrent()) {
        retireComposer();
        return;
    }
    // A new generation makes the drafts of replies already sent stale. Even if control returns
    // before the result, onReplyResult() treats it as Unknown and finishReplyAttempt() leaves the
    // input as it is.
    if (!canControlComposer())
        ++m_composerGeneration;
    if (canObserveTranscript()) {
        recoverAfterConnection();
        m_transcript->catchUp(liveSession().offset);
    }
    rebuild();
}

void SessionDetailController::onConnectionChanged(bool connected)
{
    if (isDisposed())
        return;
    if (!m_lastConnected && connected) {
        // The flag outlives this call: if boot() has not finished or the device cannot be observed
        // yet, recovery is skipped now and tried again from onLiveTruth().
        m_needsRecovery = true;
        recoverAfterConnection();
    }
    m_lastConnected = connected;
    rebuild();
}

void SessionDetailController::recoverAfterConnection()
{
    if (!m_booted || !m_needsRecovery || !m_inputs.hub->isConnected() || !m_inputs.hub->isEnabled()
        || !m_inputs.truthStore->canObserveDevice(m_deviceId))
        return;
    m_needsRecovery = false;
    m_transcript->recoverAfterReconnect();
}

void SessionDetailController::onTranscriptProgress()
{
    if (isDisposed())
        return;
    // Queued replies are matched first, then the waiting state ends as soon as there are more
    // assistant replies than at sending: with 3 counted then, the fourth ends it.
    consumeLocalCodexQueuedReplies();
    if (m_expectingReply && assistantReplyCount() > m_assistantCountAtSend)
        clearExpectingReply();
    rebuild();
}

Task<> SessionDetailController::boot()
{
    // The controller may be destroyed while the cache is read. The token tells so without touching
    // any member, hence it is tested first after the wait.
    const auto life = token();
    co_await m_inputs.transcriptCache->warm(m_deviceId, m_sessionId, m_source);
    if (!life || !composerIsCurrent())
        co_return;
    const auto entry = m_inputs.transcriptCache->get(m_deviceId, m_sessionId, m_source);
    m_cacheSavedAt = entry ? entry->savedAt : std::nullopt;
    m_booted = true;
    // Replaces whatever onConnectionChanged() set during the wait. If the link is up, the request
    // below does the work; if not, the flag makes the next usable connection recover the
    // transcript.
    m_needsRecovery = !(m_inputs.hub->isConnected() && m_inputs.hub->isEnabled()
        && m_inputs.truthStore->canObserveDevice(m_deviceId));
    m_transcript->request();
    rebuild();
}

Task<> SessionDetailController::initEcho()
{
    if (!supportsAgentFileAttachments(m_source))
        co_return;
    const auto life = token();
    SentImageStore* store = m_inputs.sentImageStore;
    try {
        const QList<SentImageRecord> loaded = co_await store->load(m_deviceId, m_sessionId);
        if (!life)
            co_return;
        // The images are gathered locally and published together with the records. A read that
        // throws or a page that is retired halfway leaves the echoes in memory as they were.
        QHash<QString, QByteArray> bytes;
        for (const auto& record : loaded) {
            for (const auto& file : record.files) {
                auto image = co_await store->readImage(m_deviceId, m_sessionId, file);
                if (!life)
                    co_return;
                if (image)
                    bytes.insert(file, *image);
            }
        }
        if (!composerIsCurrent())
            co_return;
        // A reply staged while the records were read stays.
        QList<SentImageRecord> merged = loaded;
        // Records on disk win for ids known to both: loaded a and b with staged b and c give a, b,
        // c, where b is the loaded one.
        for (const auto& staged : m_echoRecords) {
            const bool known = std::any_of(merged.cbegin(), merged.cend(),
                [&](const SentImageRecord& r) { return r.corrId == staged.corrId; });
            if (!known)
                merged.append(staged);
        }
        m_echoRecords = std::move(merged);
        for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
            m_echoImages.insert(it.key(), it.value());
        rebuild();
    } catch (const std::exception&) {
    }
}

void SessionDetailController::retireComposer()
{
    if (m_retired)
        return;
    m_retired = true;
    // Together with the cleared ids below, this makes a result that is still under way count for
    // nothing: onReplyResult() no longer finds its id.
    ++m_composerGeneration;
    m_attachments.clear();
    m_replyDrafts.clear();
    m_pendingReplyCorrs.clear();
    if (!m_inputText.isEmpty()) {
        m_inputText.clear();
        // The text was replaced by code, so the revision rises as it would for typing, and the
        // view is told to take over the empty text.
        ++m_inputRevision;
        Q_EMIT inputReplaced(m_inputText);
    }
    m_echoRecords = {};
    m_echoImages.clear();
    m_echoTimers.clear();
    m_sending = false;
    m_activeReplyCorr.reset();
    rebuild();
}

// ---- transcript list -------------------------------------------------------------------------

void SessionDetailController::rebuild()
{
    // Builds the rows newest first: the footer, the echoes without a transcript message, the
    // messages in reverse, and the load-older row at the end. The result is then compared with the
    // present list by key, so that listeners get the changes along with the new rows.
    if (isDisposed())
        return;
    const AugmentResult augmented = augmentTranscript(m_transcript->messages(), m_echoRecords,
        [this](const QString& name) { return echoImage(name); });
    // Confirming changes echo statuses and calls rebuild() again, so it is deferred instead of
    // nested in this pass. The flag allows one queued run at a time; ids confirmed in between are
    // found by a later rebuild.
    if (!augmented.confirmed.isEmpty() && !m_persistQueued) {
        m_persistQueued = true;
        const QStringList ids = augmented.confirmed;
        const auto life = token();
        runDeferred([this, life, ids] {
            if (!life)
                return;
            m_persistQueued = false;
            persistConfirmed(ids);
        });
    }
    const bool isThinkingNow = thinking();

    std::vector<TranscriptListItem> rows;
    if (m_compact) {
        const auto compacted = compactMobileTranscript(augmented.messages);
        rows.reserve(compacted.size());
        for (qsizetype i = 0; i < compacted.size(); ++i) {
            if (const auto* m = std::get_if<MobileTranscriptMessage>(&compacted[i])) {
                // Without a uuid the position serves as the key: the third entry becomes
                // "message-2".
                rows.push_back({ u"message-"_s + m->message.uuid.value_or(QString::number(i)),
                    TranscriptMessageItem { m->message } });
            } else {
                const auto& tool = std::get<MobileToolActivity>(compacted[i]);
                // The form of arg() with four arguments substitutes in a single pass, so a "%2"
                // inside an id stays as it is.
                rows.push_back({ u"tool-activity-%1-%2-%3-%4"_s.arg(m_deviceId, m_source, m_sessionId,
                                     tool.uuid.value_or(QString::number(tool.firstIndex))),
                    TranscriptToolItem { tool, false } });
            }
        }
    } else {
        rows.reserve(augmented.messages.size());
        for (qsizetype i = 0; i < augmented.messages.size(); ++i) {
            const auto& m = augmented.messages[i];
            rows.push_back({ u"message-"_s + m.uuid.value_or(QString::number(i)), TranscriptMessageItem { m } });
        }
    }
    bool footerThinking = isThinkingNow;
    // When the newest row is a tool activity, that row shows the running state and the footer
    // stays quiet, so the activity is not shown twice.
    if (m_compact && isThinkingNow && !rows.empty()) {
        if (auto* tool = std::get_if<TranscriptToolItem>(&rows.back().content)) {
            tool->running = true;
            footerThinking = false;
        }
    }

    std::vector<TranscriptListItem> items;
    // The two extra places are for the footer and the load-older row.
    items.reserve(rows.size() + augmented.unmatched.size() + 2);
    items.push_back({ u"footer"_s,
        TranscriptFooterItem { m_transcript->status(), m_transcript->error(), footerThinking,
            !m_inputs.hub->isConnected() && !m_transcript->messages().isEmpty() } });
    for (qsizetype i = augmented.unmatched.size() - 1; i >= 0; --i) {
        const auto& record = augmented.unmatched[i];
        TranscriptEchoItem echo { record, {} };
        for (const auto& file : record.files) {
            if (auto bytes = echoImage(file))
                echo.images.append(*bytes);
        }
        items.push_back({ u"echo-"_s + record.corrId, std::move(echo) });
    }
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        items.push_back(std::move(*it));
    if (m_transcript->hasMoreOlder() || m_transcript->loadingOlder()) {
        items.push_back({ u"load-older"_s,
            TranscriptLoadOlderItem { m_transcript->loadingOlder(), m_transcript->olderError() } });
    }

    // m_items still holds the former rows here. Their keys and positions are recorded for the
    // comparison below.
    QStringList before;
    before.reserve(qsizetype(m_items.size()));
    QHash<QString, qsizetype> old;
    for (qsizetype i = 0; i < qsizetype(m_items.size()); ++i) {
        before.append(m_items[size_t(i)].key);
        old.insert(m_items[size_t(i)].key, i);
    }
    QStringList after;
    after.reserve(qsizetype(items.size()));
    m_positions.clear();
    for (qsizetype i = 0; i < qsizetype(items.size()); ++i) {
        // A log may repeat a uuid; the list needs one key per row.
        QString& key = items[size_t(i)].key;
        // Three rows with uuid x become "message-x", "message-x#2" and "message-x#3". Counting
        // starts at the newest row, so another repeat at the bottom takes the plain key and shifts
        // the others.
        if (m_positions.contains(key)) {
            int n = 2;
            while (m_positions.contains(key + u'#' + QString::number(n)))
                ++n;
            key += u'#' + QString::number(n);
        }
        after.append(key);
        m_positions.insert(key, int(i));
    }
    // A row counts as changed if its key is new or its content differs. Both lists are read here,
    // so m_items may be replaced only afterwards.
    m_itemChanges = ListChangeSet::diff(before, after, [&](const QString& key) {
        const auto was = old.value(key, -1);
        const auto now = m_positions.value(key, -1);
        return was < 0 || now < 0 || !(m_items[size_t(was)].content == items[size_t(now)].content);
    });
    m_items = std::move(items);
    notifyChanged();
}

bool SessionDetailController::runOlderCheck(bool hasPosition, qreal remainingToOldest)
{
    // An earlier error keeps the scroll position from starting the same load again and again. The
    // load also waits for a parsed, ready transcript and a position within kOlderLoadDistance of
    // the oldest row.
    if (isDisposed() || !hasPosition || !m_inputs.hub->isConnected() || !m_inputs.hub->isEnabled()
        || !m_inputs.truthStore->canObserveDevice(m_deviceId) || m_transcript->parsing()
        || m_transcript->olderError() || remainingToOldest > kOlderLoadDistance
        || m_transcript->loadingOlder() || !m_transcript->hasMoreOlder()
        || m_transcript->status() != TranscriptStatus::Ready)
        return false;
    m_transcript->loadOlder();
    // True only if the load really began, which the transcript controller decides.
    return m_transcript->loadingOlder();
}

void SessionDetailController::refreshTranscript()
{
    if (isDisposed())
        return;
    m_transcript->request();
    say(u"已刷新"_s, false, 1400);
}

QStringList SessionDetailController::queuedTexts() const
{
    // Replies the transcript already reports as queued come first, then the local ones it has not
    // shown yet.
    QStringList out = m_transcript->pendingQueued();
    for (const auto& q : m_localQueued)
        out.append(q.text);
    return out;
}

std::optional<QByteArray> SessionDetailController::echoImage(const QString& fileName) const
{
    const auto it = m_echoImages.constFind(fileName);
    if (it == m_echoImages.cend())
        return std::nullopt;
    return *it;
}

// ---- replies ---------------------------------------------------------------------------------

void SessionDetailController::setInputText(const QString& text)
{
    if (text == m_inputText)
        return;
    m_inputText = text;
    // The revision tells an edited field from an untouched one even when the text is equal: typing
    // a letter and deleting it raises it by 2, and finishReplyAttempt() then keeps the text.
    ++m_inputRevision;
}

void SessionDetailController::clearOutcomeUnknown()
{
    if (!m_outcomeUnknown)
        return;
    // sendReply() refuses to send while this flag is set, so clearing it is what allows the next
    // reply after an unconfirmed one.
    m_outcomeUnknown = false;
    rebuild();
}

void SessionDetailController::setPickingAttachments(bool picking)
{
    m_picking = picking;
}

QString SessionDetailController::mintReplyCorr()
{
    std::uniform_int_distribution<quint32> suffix(0, 65534);
    return hubCorrelationId(u"rep-"_s, clock().nowMicros(), suffix(m_random));
}

void SessionDetailController::say(const QString& text, bool error, int ms)
{
    if (!isDisposed())
        Q_EMIT notice(text, error, ms);
}

void SessionDetailController::sendReply()
{
    if (isDisposed())
        return;
    if (!canControlComposer()) {
        say(u"只读设备不可回话"_s);
        return;
    }
    const QString text = m_inputText.trimmed();
    const QList<AgentAttachment> attachments = m_attachments.items();
    const QList<PendingImage> images = m_attachments.images();
    // One reply at a time, and none while attachments are being picked or the last outcome is
    // unknown, because a repeat could deliver the same text twice. These cases return without a
    // notice.
    if ((text.isEmpty() && attachments.isEmpty()) || m_sending || m_picking || m_outcomeUnknown)
        return;
    if (const auto error = agentAttachmentSourceError(m_source, attachments)) {
        say(*error);
        return;
    }
    if (!codexImageInstructionValid(m_source, text, !images.isEmpty())) {
        say(u"Codex 图片需要配一条文字指令"_s);
        return;
    }
    if (m_attachments.totalBytes() > kAgentAttachmentBudgetBytes)
        return;

    const QString corr = mintReplyCorr();
    // The id, draft and sending flag are set before the envelope goes out, since onReplyResult()
    // ignores a result whose id is not registered.
    m_pendingReplyCorrs.insert(corr);
    // The snapshot holds the untrimmed field text, which finishReplyAttempt() compares with the
    // field later; the trimmed text is what gets sent. The message count is taken before this
    // reply can appear in the transcript.
    m_replyDrafts[corr] = ReplyDraftSnapshot { m_inputText, m_inputRevision, attachments,
        m_composerGeneration, visibleUserMessageCount() };
    m_activeReplyCorr = corr;
    armExpectingReply();
    m_sending = true;

    Envelope envelope;
    envelope.deviceId = m_deviceId;
    envelope.sessionId = m_sessionId;
    envelope.kind = u"reply_inject"_s;
    envelope.corrId = corr;
    // Microseconds become whole seconds: 2500000 gives 2.
    envelope.ts = clock().nowMicros() / 1000000;
    Json payload = Json::object();
    payload["text"] = json::toStd(text);
    envelope.payload = std::make_shared<const Json>(payloadWithAgentAttachments(payload, attachments));
    m_inputs.hub->send(envelope);

    // Both branches start the receipt timer under the same id. With images it is started by
    // stageEcho(), whose callback also has an echo status to change.
    if (!images.isEmpty()) {
        stageEcho(corr, text, images);
    } else {
        startEchoTimer(corr, kReceiptTimeoutMs, [this, corr] {
            // The result, the time-out and a confirming transcript each try to remove the id, and
            // the one that succeeds finishes the attempt; the others find nothing to do.
            if (!m_pendingReplyCorrs.remove(corr))
                return;
            finishReplyAttempt(corr, false, true);
            say(u"未收到回执，草稿已保留；请先查看目标会话，避免重复发送"_s);
        });
    }
    rebuild();
}

void SessionDetailController::startEchoTimer(const QString& corrId, qint64 ms, std::function<void()> fn)
{
    auto timer = std::make_unique<Timer>();
    timer->start(ms, [this, corrId, fn = std::move(fn)] {
        // Forget the timer after the callback is done with its captures.
        auto keep = std::move(m_echoTimers[corrId]);
        // The slot is emptied before the callback runs, so the callback may start another timer
        // for the same id without losing it here.
        m_echoTimers.erase(corrId);
        fn();
        Q_UNUSED(keep);
    });
    // Storing under an id that is in use destroys the earlier timer, so one id has at most one
    // deadline.
    m_echoTimers[corrId] = std::move(timer);
}

void SessionDetailController::cancelEchoTimer(const QString& corrId)
{
    m_echoTimers.erase(corrId);
}

void SessionDetailController::stageEcho(
    const QString& corrId, const QString& text, const QList<PendingImage>& images)
{
    QStringList files;
    for (const auto& image : images) {
        // The bytes go into memory first, so that the rebuild at the end of sendReply() can show
        // the images without waiting for the save below.
        m_echoImages.insert(image.fileName, image.bytes);
        files.append(image.fileName);
    }
    QList<SentImageRecord> records = m_echoRecords;
    records.append(SentImageRecord { clock().nowMicros() / 1000000, corrId, text, files, u"sending"_s });
    m_echoRecords = std::move(records);
    spawn(saveDetailEcho(m_inputs.sentImageStore, corrId, m_deviceId, images, text, m_sessionId));
    startEchoTimer(corrId, kReceiptTimeoutMs, [this, corrId] {
        if (!m_pendingReplyCorrs.remove(corrId))
            return;
        finishReplyAttempt(corrId, false, true);
        setEchoStatus(corrId, u"unconfirmed"_s);
        say(u"未收到回执，附件草稿已保留；请先查看目标会话，避免重复发送"_s);
    });
}

void SessionDetailController::onReplyResult(const Envelope& envelope)
{
    // The removal stands last because it changes state: an envelope for another device, session or
    // op must not use up the id. A second result for the same id fails here and is ignored.
    if (isDisposed() || !composerIsCurrent() || envelope.kind != "command_result"_L1
        || envelope.deviceId != m_deviceId || envelope.sessionId.value_or(QString()) != m_sessionId
        || envelope.payloadString("op") != u"reply_inject"_s || !envelope.corrId
        || !m_pendingReplyCorrs.remove(*envelope.corrId))
        return;
    const QString corr = *envelope.corrId;
    cancelEchoTimer(corr);
    const auto snapshot = m_replyDrafts.find(corr);
    const bool snapshotCurrent
        = snapshot != m_replyDrafts.end() && snapshot->second.generation == m_composerGeneration;
    // If control was lost or the generation has moved on, even an "ok" reply counts as Unknown,
    // because the draft it refers to no longer belongs to this composer.
    const AgentCommandOutcome outcome = canControlComposer() && snapshotCurrent
        ? agentCommandOutcome(&envelope, m_deviceId, u"reply_inject"_s, corr, m_sessionId)
        : AgentCommandOutcome::Unknown;
    std::optional<ReplyInjectResultData> data;
    const Json& payload = envelope.payloadOrEmpty();
    if (outcome == AgentCommandOutcome::Confirmed) {
        if (const auto it = payload.find("data"); it != payload.end() && it->is_object()) {
            // Data that cannot be read does not undo the confirmation; the reply is then simply
            // not listed as queued.
            try {
                data = ReplyInjectResultData::fromJson(*it);
            } catch (const std::exception&) {
            }
        }
    } else {
        setEchoStatus(corr, outcome == AgentCommandOutcome::Rejected ? u"failed"_s : u"unconfirmed"_s);
    }
    // Copied now because finishReplyAttempt() erases the snapshot, after which the iterator must
    // not be used.
    const std::optional<QString> snapshotText
        = snapshot != m_replyDrafts.end() ? std::optional(snapshot->second.text) : std::nullopt;
    const int snapshotUsers = snapshot != m_replyDrafts.end() ? snapshot->second.userMessageCount : 0;
    finishReplyAttempt(corr, outcome == AgentCommandOutcome::Confirmed,
        outcome == AgentCommandOutcome::Unknown);
    // finishReplyAttempt() emits signals, and a receiver may dispose of this controller.
    if (isDisposed())
        return;
    if (outcome == AgentCommandOutcome::Confirmed) {
        if (m_source == "codex"_L1 && data && data->disposition == "queued"_L1 && snapshotText) {
            const QString folded = foldQueuedReplyText(*snapshotText);
            const QString id = data->queuedSubmissionId.value_or(QString());
            const bool known = std::any_of(m_localQueued.cbegin(), m_localQueued.cend(),
                [&](const LocalCodexQueuedReply& q) { return q.queuedSubmissionId == id; });
            if (!folded.isEmpty() && !known) {
                m_localQueued.push_back({ id, folded, folded, snapshotUsers });
                // The transcript may have shown the message before this result came, in which case
                // the new entry leaves the queue at once.
                consumeLocalCodexQueuedReplies();
            }
        }
        const bool hasEcho = std::any_of(m_echoRecords.cbegin(), m_echoRecords.cend(),
            [&](const SentImageRecord& r) { return r.corrId == corr; });
        if (hasEcho) {
            setEchoStatus(corr, u"awaiting_transcript"_s);
            // The receipt proves delivery, not that the transcript has the message. This second
            // deadline acts only if the echo is still awaiting it; persistConfirmed() cancels it
            // when the message shows up.
            startEchoTimer(corr, kTranscriptSyncTimeoutMs, [this, corr] {
                const auto it = std::find_if(m_echoRecords.cbegin(), m_echoRecords.cend(),
                    [&](const SentImageRecord& r) { return r.corrId == corr; });
                if (it == m_echoRecords.cend() || it->status != "awaiting_transcript"_L1)
                    return;
                setEchoStatus(corr, u"transcript_unconfirmed"_s);
                say(u"图片已送达，但暂未同步到会话"_s);
            });
        }
    } else if (outcome == AgentCommandOutcome::Rejected) {
        const QString error = envelope.payloadString("error").value_or(QString());
        say(u"回话失败："_s + (error.isEmpty() ? u"发送失败"_s : error), true);
    } else {
        say(u"发送结果未确认，草稿已保留；请先查看目标会话，避免重复发送"_s);
    }
    rebuild();
}

void SessionDetailController::finishReplyAttempt(const QString& corrId, bool success, bool unknown)
{
    std::optional<ReplyDraftSnapshot> snapshot;
    if (const auto it = m_replyDrafts.find(corrId); it != m_replyDrafts.end()) {
        // The snapshot is moved out and erased before anything is announced, so an attempt can use
        // its draft once.
        snapshot = std::move(it->second);
        m_replyDrafts.erase(it);
    }
    // An older attempt that settles late must not release the sending state of a newer one.
    const bool wasActive = m_activeReplyCorr == corrId;
    if (isDisposed()) {
        if (wasActive) {
            m_activeReplyCorr.reset();
            m_sending = false;
        }
        return;
    }
    if (!success)
        clearExpectingReply();
    if (unknown)
        m_outcomeUnknown = true;
    // The draft is cleared only on success, in the same generation and with control still held. In
    // the other cases the user keeps the text and attachments.
    if (success && snapshot && composerIsCurrent() && snapshot->generation == m_composerGeneration
        && canControlComposer()) {
        // Text typed since sending stays in the field. The attachments passed on below are those
        // of the snapshot, not the ones present now.
        if (m_inputRevision == snapshot->inputRevision && m_inputText == snapshot->text) {
            m_inputText.clear();
            ++m_inputRevision;
            Q_EMIT inputReplaced(m_inputText);
        }
        m_attachments.consume(snapshot->attachments);
    }
    if (wasActive) {
        m_activeReplyCorr.reset();
        m_sending = false;
    }
    rebuild();
}

void SessionDetailController::persistConfirmed(const QStringList& corrIds)
{
    if (isDisposed() || !composerIsCurrent())
        return;
    for (const QString& corr : corrIds) {
        // The transcript can show the reply before its receipt arrives. That counts as success,
        // and with the id gone the late receipt is ignored.
        const bool pending = m_pendingReplyCorrs.remove(corr);
        cancelEchoTimer(corr);
        if (pending)
            finishReplyAttempt(corr, true);
        setEchoStatus(corr, u"confirmed"_s);
    }
    rebuild();
}

void SessionDetailController::setEchoStatus(const QString& corrId, const QString& status)
{
    if (!composerIsCurrent())
        return;
    const auto it = std::find_if(m_echoRecords.cbegin(), m_echoRecords.cend(),
        [&](const SentImageRecord& r) { return r.corrId == corrId; });
    // "confirmed" is final, so a late time-out cannot turn it back, and an unchanged status causes
    // neither a write nor a rebuild.
    if (it == m_echoRecords.cend() || it->status == status || it->status == "confirmed"_L1)
        return;
    QList<SentImageRecord> records = m_echoRecords;
    records[it - m_echoRecords.cbegin()] = it->withStatus(status);
    m_echoRecords = std::move(records);
    // Memory is changed first and the write runs on its own; if it fails, the page still shows the
    // new status.
    spawn(ignoreDetailFailure(
        m_inputs.sentImageStore->updateStatus(m_deviceId, m_sessionId, corrId, status)));
    rebuild();
}

void SessionDetailController::consumeLocalCodexQueuedReplies()
{
    if (m_localQueued.empty())
        return;
    QStringList texts;
    for (const auto& m : m_transcript->messages()) {
        if (m.role == "user"_L1 && !detailBlank(m.text))
            texts.append(foldQueuedReplyText(m.text));
    }
    qsizetype cursor = 0;
    size_t consumed = 0;
    for (const auto& reply : m_localQueued) {
        // The search skips messages older than the reply, so an earlier message with equal text
        // does not match. With A and B both queued at count 2 and the texts x, y, A, B, A is found
        // at 2, the cursor moves to 3 and B is found there.
        cursor = std::max<qsizetype>(cursor, reply.userMessageCount);
        const qsizetype found = cursor < texts.size() ? texts.indexOf(reply.matchText, cursor) : -1;
        // Replies leave the queue strictly in order: while A is missing, B stays as well, even if
        // its text is already present. What is erased below is therefore a prefix.
        if (found < 0)
            break;
        ++consumed;
        cursor = found + 1;
    }
    if (consumed > 0) {
        m_localQueued.erase(m_localQueued.begin(), m_localQueued.begin() + std::ptrdiff_t(consumed));
        rebuild();
    }
}

void SessionDetailController::armExpectingReply()
{
    // The baseline that onTranscriptProgress() compares with; it has to be read before the answer
    // can arrive.
    m_assistantCountAtSend = assistantReplyCount();
    m_expectTimeout.start(kExpectReplyTimeoutMs, [this] {
        if (!isDisposed())
            clearExpectingReply();
    });
    m_catchUpTicker.cancel();
    m_transcript->catchUp();
    // Polls the transcript until a reply shows up or kExpectReplyTimeoutMs passes;
    // clearExpectingReply() stops both timers.
    m_catchUpTicker.startRepeating(kCatchUpTickMs, [this] {
        if (!isDisposed() && m_expectingReply)
            m_transcript->catchUp();
    });
    m_expectingReply = true;
}

void SessionDetailController::clearExpectingReply()
{
    // The timers are cancelled before the flag is tested, so they stop even if the flag is already
    // down.
    m_expectTimeout.cancel();
    m_catchUpTicker.cancel();
    if (!m_expectingReply)
        return;
    m_expectingReply = false;
    rebuild();
}

// ---- commands and files ----------------------------------------------------------------------

Task<SessionDetailController::CommandAnswer> SessionDetailController::waitForCommand(QString corrId)
{
    if (isDisposed())
        co_return CommandAnswer { false, kDetailPageClosed };
    // Looking up the id creates its waiter. The future is kept in a local because answerCommand()
    // or dispose() removes the map entry while this coroutine waits.
    auto future = m_commandWaiters[corrId].future();
    co_return co_await future;
}

void SessionDetailController::answerCommand(const QString& corrId, CommandAnswer answer)
{
    const auto it = m_commandWaiters.find(corrId);
    if (it == m_commandWaiters.end())
        return;
    // The completer is copied and its entry erased first, because completing may resume the waiter
    // and lead back into the map. A second answer for the id finds no entry, so the first one
    // stands.
    Completer<CommandAnswer> waiter = it->second;
    m_commandWaiters.erase(it);
    waiter.complete(std::move(answer));
}

AgentSessionFileController* SessionDetailController::openSessionFile(const QString& link)
{
    const auto path = markdownFilePath(link);
    // One file can be open at a time: null is returned while another is open, and also for a link
    // that is not a file path or a session that cannot be read.
    if (!path || isDisposed() || !canReadSessionFile() || m_fileController)
        return nullptr;
    m_fileController = m_fileFactory(*path, m_inputs);
    // The controller keeps ownership; the pointer is valid until closeSessionFile() or dispose().
    return m_fileController.get();
}

void SessionDetailController::closeSessionFile()
{
    if (!m_fileController)
        return;
    m_fileController->dispose();
    m_fileController.reset();
}

} // namespace pelican
