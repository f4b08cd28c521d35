/*
 * Runs assistant turns and conversation calls over a shared hub transport, called the borrower
 * here. The service class forwards to a HubBeaconCore, which keeps one current borrower and lets
 * callers join a load or recovery that is already running. A turn gets a subscribed borrower,
 * listens to its events, sends the question, then waits on a single completer. The answer, an
 * error event, the time-out, the end of events or a shutdown settles that completer, whichever
 * comes first. List, history and archive calls each send one command per request and check the
 * answer's shape before using it.
 */
#include "net/assistant/hub_beacon_assistant_service.h"

#include "core/clock.h"
#include "core/completer.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/shared_task.h"
#include "core/spawn.h"
#include "core/text.h"
#include "core/wakeable_delays.h"
#include "log/log.h"
#include "net/assistant/assistant_cancellation_registry.h"
#include "net/assistant/hub_beacon_wire.h"

#include <QSet>

#include <algorithm>
#include <map>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using BeaconService = HubBeaconAssistantService;
using BeaconBorrower = std::shared_ptr<BeaconHubTransport>;

// The flag steers initialTransport: a retriable failure is polled again until the deadline, any
// other ends the wait at once.
AssistantException beaconUnavailable(bool retriable)
{
    return AssistantException(AssistantErrorKind::Unavailable, retriable);
}

// For answers whose shape or content is not as expected, and for conversation ids refused before
// anything is sent. It is not retriable, since the same call would meet the same check.
AssistantException beaconBadResponse()
{
    return AssistantException(AssistantErrorKind::BadResponse, false);
}

// Wraps the shared future in a task, the form in which runTurn hands work to the signal's race.
Task<beacon::ReplyPayload> beaconAwaitReply(SharedFuture<beacon::ReplyPayload> reply)
{
    co_return co_await reply;
}

// Optional parts are left out when empty, not sent as empty arrays or false, so the hub sees a key
// only when it carries something.
Json beaconSendPayload(const AssistantRequest& request)
{
    Json payload = Json::object();
    payload["conversation_id"] = json::toStd(request.conversationId);
    payload["text"] = json::toStd(request.text);
    payload["content_format"] = "text";
    payload["client_message_id"] = json::toStd(request.clientMessageId);
    if (request.generateTitle)
        payload["generate_title"] = true;
    if (!request.inputArtifactIds.isEmpty()) {
        Json ids = Json::array();
        for (const QString& id : request.inputArtifactIds)
            ids.push_back(json::toStd(id));
        payload["input_artifact_ids"] = std::move(ids);
    }
    if (!request.inputDocFiles.isEmpty()) {
        Json files = Json::array();
        for (const InputDocFileV1& file : request.inputDocFiles)
            files.push_back(file.toJson());
        payload["input_doc_files"] = std::move(files);
    }
    if (!request.inputVodFiles.isEmpty()) {
        Json files = Json::array();
        for (const InputVodFileV1& file : request.inputVodFiles)
            files.push_back(file.toJson());
        payload["input_vod_files"] = std::move(files);
    }
    if (!request.attachments.isEmpty()) {
        Json images = Json::array();
        for (const AssistantInputImageV1& image : request.attachments)
            images.push_back(image.toJson());
        payload["attachments"] = std::move(images);
    }
    return payload;
}

/// The data object of an accepted answer; (unavailable, retriable) for a refusal.
const Json& beaconAcceptedData(const BeaconHubCommandResult& result)
{
    // The refusal is tested before the data, so a refusal without data still counts as retriable
    // and not as a bad response.
    if (!result.ok)
        throw beaconUnavailable(true);
    if (!result.data || !result.data->is_object())
        throw beaconBadResponse();
    // The reference points into `result`; the caller must keep the result alive while reading from
    // it.
    return *result.data;
}

} // namespace

/// One running turn: its ids, its borrower and the one answer it waits for.
struct HubBeaconTurn {
    QString conversationId;
    QString turnId;
    BeaconBorrower borrower;
    // Settled by whichever end comes first. Other ends may still try afterwards, as respond does
    // on its way out, so the code counts on later settles being ignored.
    Completer<beacon::ReplyPayload> reply;
    // The history lookup now running for this turn, empty when there is none. Reconcile events
    // that come meanwhile join it.
    std::optional<SharedFuture<>> historyLookup;

    void fail(const AssistantException& failure) { reply.fail(std::make_exception_ptr(failure)); }
};

/// Everything the service keeps; shared by its running work, so a coroutine keeps it alive while
/// it waits. UI thread only.
struct HubBeaconCore : std::enable_shared_from_this<HubBeaconCore> {
    explicit HubBeaconCore(BeaconHubAcquire a)
        : acquire(std::move(a))
    {
    }

    // Called with true only for the load that a recovery starts, with false for an ordinary first
    // load.
    BeaconHubAcquire acquire;
    // Set by shutdown and not cleared again. Coroutines test it anew after a wait, because a close
    // may have come in between.
    bool closed = false;
    AssistantTitleFeed titles;
    AssistantCancellationRegistry cancellations;
    // Null before the first load succeeds, after a retirement and after a close.
    BeaconBorrower current;
    QMetaObject::Connection titleConnection;
    std::optional<SharedFuture<BeaconBorrower>> loadInFlight;
    quint64 loadSerial = 0;
    std::optional<SharedFuture<BeaconBorrower>> recoveryInFlight;
    quint64 recoverySerial = 0;
    // Running turns per borrower. The raw pointer serves as identity only, and respond holds the
    // borrower for as long as its turn is counted.
    std::map<BeaconHubTransport*, int> activeTurns;
    // Lets shutdown reach the running turns, each of which respond adds and removes.
    std::vector<std::shared_ptr<HubBeaconTurn>> turns;
    /// The credential waits between polls; a close ends them at once.
    WakeableDelays credentialWaits;

    Task<BeaconBorrower> transportForUse();
    SharedFuture<BeaconBorrower> startLoad(bool forceRefresh);
    Task<> runLoad(Completer<BeaconBorrower> done, bool forceRefresh, quint64 serial);
    Task<BeaconBorrower> loadTransport(bool forceRefresh);
    Task<BeaconBorrower> initialTransport();
    Task<BeaconBorrower> transportReadyForSend();
    Task<BeaconBorrower> recoverTransport(BeaconBorrower failed);
    Task<> runRecovery(Completer<BeaconBorrower> done, BeaconBorrower failed, quint64 serial);
    void retireTransport(const BeaconBorrower& borrower);

    Task<AssistantReply> respond(AssistantRequest request);
    Task<beacon::ReplyPayload> runTurn(
        AssistantRequest request, std::shared_ptr<HubBeaconTurn> turn, AssistantCancellationSignal signal);
    void onTurnEvent(const std::shared_ptr<HubBeaconTurn>& turn, const BeaconHubEvent& event);
    Task<> reconcile(std::shared_ptr<HubBeaconTurn> turn);
    Task<> runHistoryLookup(std::shared_ptr<HubBeaconTurn> turn, Completer<> done);
    Task<> finishOnDone(std::shared_ptr<HubBeaconTurn> turn);
    void handleTitleEvent(const BeaconHubEvent& event);

    Task<QList<AssistantConversation>> listConversations();
    Task<QList<AssistantConversation>> listBucket(BeaconBorrower borrower, bool archived);
    Task<QList<AssistantMessage>> loadConversationMessages(QString conversationId);
    Task<AssistantConversationArchiveState> setConversationArchived(
        QString conversationId, bool archived);
    Task<> close();
    void shutdown();
};

Task<BeaconBorrower> HubBeaconCore::transportForUse()
{
    const auto keep = shared_from_this();
    // Not retriable, so a caller polling in initialTransport gives up instead of waiting out its
    // deadline.
    if (closed)
        throw beaconUnavailable(false);
    if (current)
        co_return BeaconBorrower(current); // a copy: co_return moves from what it names
    // Callers that arrive during a load share its outcome, a failure included.
    const SharedFuture<BeaconBorrower> loading = loadInFlight ? *loadInFlight : startLoad(false);
    co_return co_await loading;
}

SharedFuture<BeaconBorrower> HubBeaconCore::startLoad(bool forceRefresh)
{
    Completer<BeaconBorrower> done;
    const SharedFuture<BeaconBorrower> loading = done.future();
    const quint64 serial = ++loadSerial;
    // The slot is filled before the spawn: should the load finish before spawn returns, runLoad
    // has already emptied the slot, and filling it afterwards would leave a finished load there.
    loadInFlight = loading;
    spawn(runLoad(done, forceRefresh, serial));
    return loading;
}

Task<> HubBeaconCore::runLoad(Completer<BeaconBorrower> done, bool forceRefresh, quint64 serial)
{
    const auto keep = shared_from_this();
    std::exception_ptr error;
    BeaconBorrower borrower;
    try {
        auto loading = loadTransport(forceRefresh);
        borrower = co_await std::move(loading);
    } catch (...) {
        error = std::current_exception();
    }
    // Emptied before the future settles, so a waiter that tries again starts a new load instead of
    // joining this one. The serial guards a newer entry: with loadSerial at 3, load 2 leaves the
    // slot alone.
    if (serial == loadSerial)
        loadInFlight.reset();
    if (error)
        done.fail(error);
    else
        done.complete(std::move(borrower));
}

Task<BeaconBorrower> HubBeaconCore::loadTransport(bool forceRefresh)
{
    const auto keep = shared_from_this();
    auto acquiring = acquire(forceRefresh);
    BeaconBorrower borrower = co_await std::move(acquiring);
    // No borrower yet is a passing state: the retriable failure keeps initialTransport polling.
    if (!borrower)
        throw beaconUnavailable(true);
    // The service was closed while the borrower was being acquired. It never becomes `current`, so
    // nobody else would close it.
    if (closed) {
        spawn(borrower->close());
        throw beaconUnavailable(false);
    }
    current = borrower;
    // One title connection follows `current`. Without the disconnect, an earlier borrower could go
    // on feeding titles beside the new one.
    QObject::disconnect(titleConnection);
    // The core is captured weakly, because it owns the borrower and a strong capture would make
    // the two keep each other alive.
    titleConnection = QObject::connect(borrower.get(), &BeaconHubTransport::eventReceived, &titles,
        [weak = weak_from_this()](const BeaconHubEvent& event) {
            if (const auto self = weak.lock())
                self->handleTitleEvent(event);
        });
    co_return borrower;
}

// Repeats transportForUse until it yields a borrower, fails for good or the deadline passes. Only
// an AssistantException is weighed for a retry; other exceptions leave at once.
Task<BeaconBorrower> HubBeaconCore::initialTransport()
{
    const auto keep = shared_from_this();
    const qint64 deadline = clock().nowMicros() + BeaconService::kCredentialWaitMs * 1000;
    bool waited = false;
    for (;;) {
        try {
            auto getting = transportForUse();
            BeaconBorrower borrower = co_await std::move(getting);
            if (waited)
                Log::i(u"assistant"_s, u"Beacon Hub credential became available"_s);
            co_return borrower;
        } catch (const AssistantException& e) {
            if (!e.retriable() || clock().nowMicros() >= deadline) {
                if (waited)
                    Log::w(u"assistant"_s, u"Beacon Hub credential wait timed out"_s);
                throw;
            }
        }
        if (!waited)
            Log::d(u"assistant"_s, u"waiting for principal Beacon Hub credential"_s);
        waited = true;
        // Rounded up to whole milliseconds: 400 microseconds left give (400 + 999) / 1000 = 1,
        // where plain division would give 0 and the loop would spin. The last wait thus ends about
        // at the deadline, and one more attempt follows it.
        const qint64 leftMs = (deadline - clock().nowMicros() + 999) / 1000;
        auto waiting = credentialWaits.delay(std::min(BeaconService::kCredentialPollMs, leftMs));
        co_await std::move(waiting);
        credentialWaits.prune();
    }
}

// Gets a borrower whose event subscription stands, replacing it at most once. If the replacement
// cannot subscribe either, that failure goes to the caller by way of the outer catch.
Task<BeaconBorrower> HubBeaconCore::transportReadyForSend()
{
    const auto keep = shared_from_this();
    try {
        auto getting = initialTransport();
        BeaconBorrower borrower = co_await std::move(getting);
        // Kept for later because a handler may not contain co_await, and the recovery below has to
        // wait.
        std::exception_ptr subscriptionError;
        try {
            auto subscribing = borrower->ensureEventSubscription();
            co_await std::move(subscribing);
        } catch (...) {
            subscriptionError = std::current_exception();
        }
        if (subscriptionError) {
            // Another turn still hears this borrower: replacing it would cut that turn off.
            if (activeTurns.contains(borrower.get()))
                std::rethrow_exception(subscriptionError);
            auto recovering = recoverTransport(borrower);
            borrower = co_await std::move(recovering);
            auto subscribing = borrower->ensureEventSubscription();
            co_await std::move(subscribing);
        }
        co_return borrower;
    } catch (...) {
        throw beacon::assistantFailure(std::current_exception());
    }
}

// Lets turns that fail on the same borrower share one replacement. If A and B both fail on X, A
// starts the recovery and B joins it; if B comes after it has ended, X is no longer current and B
// takes the new borrower without closing anything.
Task<BeaconBorrower> HubBeaconCore::recoverTransport(BeaconBorrower failed)
{
    const auto keep = shared_from_this();
    if (!recoveryInFlight) {
        if (failed != current) {
            auto getting = transportForUse();
            co_return co_await std::move(getting);
        }
        Completer<BeaconBorrower> done;
        const SharedFuture<BeaconBorrower> recovering = done.future();
        // Filled before the spawn for the same reason as in startLoad.
        recoveryInFlight = recovering;
        spawn(runRecovery(done, std::move(failed), ++recoverySerial));
        co_return co_await recovering;
    }
    const SharedFuture<BeaconBorrower> joined = *recoveryInFlight;
    co_return co_await joined;
}

Task<> HubBeaconCore::runRecovery(Completer<BeaconBorrower> done, BeaconBorrower failed, quint64 serial)
{
    const auto keep = shared_from_this();
    std::exception_ptr error;
    BeaconBorrower borrower;
    try {
        // Retired before the close is awaited, so that callers arriving meanwhile are not handed
        // the failing borrower.
        retireTransport(failed);
        auto closing = failed->close();
        co_await std::move(closing);
        if (closed)
            throw beaconUnavailable(false);
        // Such a caller may have loaded a replacement during the close. That one is used, or its
        // load joined if still running; otherwise a new load starts with a forced refresh.
        if (current) {
            borrower = current;
        } else {
            const SharedFuture<BeaconBorrower> loading = loadInFlight ? *loadInFlight : startLoad(true);
            borrower = co_await loading;
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The slot is emptied before the waiters are released, so a later failure can start a recovery
    // of its own.
    if (serial == recoverySerial)
        recoveryInFlight.reset();
    if (error)
        done.fail(error);
    else
        done.complete(std::move(borrower));
}

void HubBeaconCore::retireTransport(const BeaconBorrower& borrower)
{
    // If another borrower has taken over, it must stay, together with its title connection.
    if (current != borrower)
        return;
    current.reset();
    QObject::disconnect(titleConnection);
}

// Runs one turn from start to clean-up: ready the borrower, register the turn, listen, let runTurn
// send and wait, then undo the registrations whatever the outcome.
Task<AssistantReply> HubBeaconCore::respond(AssistantRequest request)
{
    const auto keep = shared_from_this();
    auto readying = transportReadyForSend();
    const BeaconBorrower borrower = co_await std::move(readying);
    // Counted with no wait after the borrower is obtained, so another turn whose subscription
    // fails sees that it is in use and does not replace it.
    ++activeTurns[borrower.get()];
    const QString clientMessageId = request.clientMessageId;
    const AssistantCancellationRegistry::Entry registered = cancellations.add(clientMessageId);
    auto turn = std::make_shared<HubBeaconTurn>();
    turn->conversationId = request.conversationId;
    // Worked out from the client message id and not read from the hub's answer, so events can be
    // matched before that answer arrives.
    turn->turnId = beacon::turnIdFor(clientMessageId);
    turn->borrower = borrower;
    turns.push_back(turn);

    // Listening starts before the send: events may overtake the command's result.
    QObject listener;
    // Held weakly by the listeners: the turn owns the borrower, and the borrower's connections own
    // the listeners, so a strong pointer would close a ring.
    const std::weak_ptr<HubBeaconTurn> weakTurn = turn;
    QObject::connect(borrower.get(), &BeaconHubTransport::eventReceived, &listener,
        [weak = weak_from_this(), weakTurn](const BeaconHubEvent& event) {
            const auto self = weak.lock();
            const auto t = weakTurn.lock();
            if (self && t)
                self->onTurnEvent(t, event);
        });
    QObject::connect(borrower.get(), &BeaconHubTransport::eventsEnded, &listener, [weakTurn] {
        if (const auto t = weakTurn.lock())
            t->fail(beaconUnavailable(true));
    });

    // The failure is held back until the clean-up below has run.
    std::exception_ptr error;
    std::optional<beacon::ReplyPayload> payload;
    try {
        auto running = runTurn(std::move(request), turn, registered.signal);
        payload.emplace(co_await std::move(running));
    } catch (...) {
        error = std::current_exception();
    }
    QObject::disconnect(borrower.get(), nullptr, &listener, nullptr);
    cancellations.remove(clientMessageId, registered);
    // The entry must go at zero, because transportReadyForSend asks only whether it exists. With
    // two turns the first to end leaves 1 and the borrower stays protected; the second erases it.
    if (const auto it = activeTurns.find(borrower.get()); it != activeTurns.end() && --it->second <= 0)
        activeTurns.erase(it);
    std::erase(turns, turn);
    // Ends the wait that a stop or the time-out left behind.
    turn->fail(AssistantException::interrupted());
    if (error)
        throw beacon::assistantFailure(error);
    // The reply carries the caller's own message id and the local time of completion, not a time
    // from the hub.
    co_return AssistantReply(clientMessageId, payload->text, AssistantResultState::Success,
        clock().nowMicros(), { beacon::sourceLabel() }, payload->artifacts, payload->assistantFiles,
        payload->reportRef);
}

Task<beacon::ReplyPayload> HubBeaconCore::runTurn(
    AssistantRequest request, std::shared_ptr<HubBeaconTurn> turn, AssistantCancellationSignal signal)
{
    const auto keep = shared_from_this();
    const bool hasImages = !request.attachments.isEmpty();
    // Raced: a stop need not wait for the hub's answer to the send, which ends on its own limit.
    auto sending = turn->borrower->request(u"beacon_chat_send"_s, beaconSendPayload(request));
    auto racing = signal.race(std::move(sending));
    const BeaconHubCommandResult result = co_await std::move(racing);
    // A close during the send is reported as final, ahead of whatever the hub answered.
    if (closed)
        throw beaconUnavailable(false);
    if (!result.ok) {
        // Either code is read as an image refusal only if the request carried images. Without
        // them, "hub_payload_invalid" becomes a plain unavailable failure.
        const bool imageRefused = hasImages
            && (result.errorCode == u"hub_payload_invalid"_s
                || result.errorCode == u"unsupported_attachment"_s);
        throw AssistantException(AssistantErrorKind::Unavailable, true,
            imageRefused ? std::optional<QString>(u"image_unsupported"_s) : std::nullopt);
    }
    // The limit runs from the accepted send, so time spent sending does not count towards it.
    Timer limit;
    limit.start(BeaconService::kReplyTimeoutMs, [weakTurn = std::weak_ptr<HubBeaconTurn>(turn)] {
        if (const auto t = weakTurn.lock())
            t->fail(AssistantException(AssistantErrorKind::Timeout, true));
    });
    // If events overtook the send's result, `reply` may be settled already and this wait ends
    // straight away.
    auto waiting = signal.race(beaconAwaitReply(turn->reply.future()));
    co_return co_await std::move(waiting);
}

void HubBeaconCore::onTurnEvent(const std::shared_ptr<HubBeaconTurn>& turn, const BeaconHubEvent& event)
{
    if (turn->reply.isCompleted())
        return;
    // Tested before any id, because a connection error ends every turn listening on this borrower.
    if (event.event == u"connection_error"_s) {
        turn->fail(beaconUnavailable(true));
        return;
    }
    // A reconcile event without a conversation id concerns each listening turn; one with an id,
    // only turns of that conversation.
    if (event.event == u"reconcile"_s
        && (!event.conversationId || *event.conversationId == turn->conversationId)) {
        spawn(reconcile(turn));
        return;
    }
    // An event that lacks either id differs from the turn's and is dropped too.
    if (event.conversationId != turn->conversationId || event.turnId != turn->turnId)
        return;
    if (event.event == u"error"_s) {
        turn->fail(beaconUnavailable(true));
    } else if (event.event == u"done"_s) {
        // The end was announced while no answer had arrived, so the history is consulted before
        // the turn is given up.
        spawn(finishOnDone(turn));
    } else if (event.event == u"message"_s) {
        // A message that yields no reply is passed over and the turn goes on waiting.
        if (std::optional<beacon::ReplyPayload> payload = beacon::messageReply(event.data.get()))
            turn->reply.complete(std::move(*payload));
    }
}

// Returns when the lookup has ended, not with its outcome: the caller has to look at `reply` to
// learn whether the answer was found.
Task<> HubBeaconCore::reconcile(std::shared_ptr<HubBeaconTurn> turn)
{
    const auto keep = shared_from_this();
    if (turn->reply.isCompleted())
        co_return;
    SharedFuture<> lookup = turn->historyLookup ? *turn->historyLookup : SharedFuture<>();
    if (!turn->historyLookup) {
        Completer<> done;
        lookup = done.future();
        turn->historyLookup = lookup;
        spawn(runHistoryLookup(turn, done));
    }
    co_await lookup.settled();
}

Task<> HubBeaconCore::runHistoryLookup(std::shared_ptr<HubBeaconTurn> turn, Completer<> done)
{
    const auto keep = shared_from_this();
    try {
        Json payload = Json::object();
        payload["conversation_id"] = json::toStd(turn->conversationId);
        payload["limit"] = BeaconService::kHistoryLimit;
        auto requesting = turn->borrower->request(u"beacon_chat_history"_s, std::move(payload));
        const BeaconHubCommandResult result = co_await std::move(requesting);
        // A refused or malformed history answer counts as having no rows, and the turn keeps
        // waiting for its other ends.
        const bool readable = result.ok && result.data && result.data->is_object()
            && json::fieldOrNull(*result.data, "messages").is_array();
        // A lasting empty array, so that the reference `rows` has something to bind to when the
        // answer is unreadable.
        static const Json noRows = Json::array();
        const Json& rows = readable ? json::fieldOrNull(*result.data, "messages") : noRows;
        for (const Json& row : rows) {
            if (!row.is_object() || json::fieldOrNull(row, "direction") != "outbound"
                || json::fieldOrNull(row, "turnId") != json::toStd(turn->turnId)
                || json::fieldOrNull(row, "status") != "sent")
                continue;
            // messageReply expects the data of a message event, where the row sits under
            // "message".
            const Json wrapped = Json { { "message", row } };
            if (std::optional<beacon::ReplyPayload> reply = beacon::messageReply(&wrapped))
                turn->reply.complete(std::move(*reply));
            // The first matching row decides, even when no reply could be read from it.
            break;
        }
    } catch (...) {
        // The lookup is a fallback: its failure leaves the turn to its other ends.
    }
    // Emptied before the waiters go on, so the next reconcile event asks the history afresh.
    turn->historyLookup.reset();
    done.complete();
}

// Takes no reference to the core, as after the wait it touches only the turn. Any use of a member
// below the wait would need one.
Task<> HubBeaconCore::finishOnDone(std::shared_ptr<HubBeaconTurn> turn)
{
    auto reconciling = reconcile(turn);
    co_await std::move(reconciling);
    if (!turn->reply.isCompleted())
        turn->fail(beaconBadResponse());
}

void HubBeaconCore::handleTitleEvent(const BeaconHubEvent& event)
{
    if (closed || event.event != u"title"_s)
        return;
    // Only the title's own conversation id matters here, so conversations without a running turn
    // are updated too. A missing id turns into an empty one and is dropped below.
    const QString conversationId = unicodeTrim(event.conversationId.value_or(QString()));
    std::optional<QString> bounded;
    if (event.data) {
        if (const Json& title = json::fieldOrNull(*event.data, "title"); title.is_string())
            bounded = beacon::boundedTitle(json::stringText(title));
    }
    if (conversationId.isEmpty() || !bounded)
        return;
    Q_EMIT titles.titleUpdated(AssistantTitleUpdate { conversationId, *bounded });
}

Task<QList<AssistantConversation>> HubBeaconCore::listConversations()
{
    const auto keep = shared_from_this();
    auto getting = initialTransport();
    const BeaconBorrower borrower = co_await std::move(getting);
    // Both lists are requested side by side, and both are settled before either is read, so a
    // failure of one does not leave the other running behind the caller's back.
    const SharedFuture<QList<AssistantConversation>> active = shareTask(listBucket(borrower, false));
    const SharedFuture<QList<AssistantConversation>> archived = shareTask(listBucket(borrower, true));
    co_await active.settled();
    co_await archived.settled();
    QList<AssistantConversation> all;
    QList<AssistantConversation> stored;
    try {
        all = co_await active;
        stored = co_await archived;
    } catch (...) {
        throw beacon::assistantFailure(std::current_exception());
    }
    QSet<QString> ids;
    for (const AssistantConversation& c : all)
        ids.insert(c.id);
    // A conversation is either active or archived; an id in both lists means the answers
    // contradict each other.
    for (const AssistantConversation& c : stored) {
        if (ids.contains(c.id))
            throw beaconBadResponse();
    }
    // Taken before the append: 3 active and 2 archived are logged as 5 (3 + 2), and the active
    // ones come first in the result.
    const qsizetype activeCount = all.size();
    all.append(stored);
    Log::i(u"assistant"_s,
        u"loaded "_s + QString::number(all.size()) + u" Beacon conversations ("_s
            + QString::number(activeCount) + u" active + "_s + QString::number(stored.size())
            + u" archived)"_s);
    co_return all;
}

Task<QList<AssistantConversation>> HubBeaconCore::listBucket(BeaconBorrower borrower, bool archived)
{
    Json payload = Json::object();
    payload["archived"] = archived;
    payload["limit"] = BeaconService::kListLimit;
    auto requesting = borrower->request(u"beacon_chat_conversation_list"_s, std::move(payload));
    const BeaconHubCommandResult result = co_await std::move(requesting);
    const Json& data = beaconAcceptedData(result);
    const Json& rows = json::fieldOrNull(data, "conversations");
    // More rows than were asked for is treated as a broken answer, not cut short.
    if (!rows.is_array() || rows.size() > size_t(BeaconService::kListLimit))
        throw beaconBadResponse();
    QList<AssistantConversation> list;
    QSet<QString> ids;
    for (const Json& row : rows) {
        if (!row.is_object())
            throw beaconBadResponse();
        std::optional<AssistantConversation> conversation = beacon::conversationFromWire(row);
        // One unreadable or repeated conversation fails the whole list, whereas
        // loadConversationMessages skips rows it cannot use.
        if (!conversation || ids.contains(conversation->id))
            throw beaconBadResponse();
        const Json& archivedAt = json::fieldOrNull(row, "archivedAt");
        // The date has to agree with the list asked for: readable in the archived one, null in the
        // active one.
        if (archived) {
            conversation->archivedAt = beacon::wireDate(archivedAt);
            if (!conversation->archivedAt)
                throw beaconBadResponse();
        } else if (!archivedAt.is_null()) {
            throw beaconBadResponse();
        }
        ids.insert(conversation->id);
        list.append(std::move(*conversation));
    }
    co_return list;
}

Task<QList<AssistantMessage>> HubBeaconCore::loadConversationMessages(QString conversationId)
{
    const auto keep = shared_from_this();
    const QString id = unicodeTrim(conversationId);
    if (id.isEmpty())
        throw beaconBadResponse();
    // Unlike the list and archive calls, this does not poll for a credential: a load that yields
    // no borrower fails the call at once.
    auto getting = transportForUse();
    const BeaconBorrower borrower = co_await std::move(getting);
    QList<AssistantMessage> messages;
    try {
        Json payload = Json::object();
        payload["conversation_id"] = json::toStd(id);
        payload["limit"] = BeaconService::kHistoryLimit;
        auto requesting = borrower->request(u"beacon_chat_history"_s, std::move(payload));
        const BeaconHubCommandResult result = co_await std::move(requesting);
        const Json& rows = json::fieldOrNull(beaconAcceptedData(result), "messages");
        if (!rows.is_array())
            throw beaconBadResponse();
        for (const Json& row : rows) {
            if (!row.is_object())
                continue;
            if (std::optional<AssistantMessage> message = beacon::messageFromWire(row, id))
                messages.append(std::move(*message));
        }
    } catch (...) {
        throw beacon::assistantFailure(std::current_exception());
    }
    co_return messages;
}

Task<AssistantConversationArchiveState> HubBeaconCore::setConversationArchived(
    QString conversationId, bool archived)
{
    const auto keep = shared_from_this();
    // The id is refused, not trimmed, when it has outer white space. Length is counted in code
    // points, so a character stored as two UTF-16 units counts once.
    if (conversationId.isEmpty() || conversationId != unicodeTrim(conversationId)
        || codePointCount(conversationId) > BeaconService::kMaxArchiveIdCodePoints)
        throw beaconBadResponse();
    auto getting = initialTransport();
    const BeaconBorrower borrower = co_await std::move(getting);
    try {
        Json payload = Json::object();
        payload["conversation_id"] = json::toStd(conversationId);
        payload["archived"] = archived;
        auto requesting
            = borrower->request(u"beacon_chat_conversation_archive_set"_s, std::move(payload));
        const BeaconHubCommandResult result = co_await std::move(requesting);
        const Json& data = beaconAcceptedData(result);
        const Json& echoedArchived = json::fieldOrNull(data, "archived");
        // The hub must repeat the id and the flag before the change counts as made. The type test
        // stands first so that get<bool> is not reached for another type.
        if (json::fieldOrNull(data, "conversationId") != json::toStd(conversationId)
            || !echoedArchived.is_boolean() || echoedArchived.get<bool>() != archived)
            throw beaconBadResponse();
        const Json& archivedAt = json::fieldOrNull(data, "archivedAt");
        std::optional<qint64> at;
        if (archived) {
            at = beacon::wireDate(archivedAt);
            if (!at)
                throw beaconBadResponse();
        } else if (!archivedAt.is_null()) {
            throw beaconBadResponse();
        }
        co_return AssistantConversationArchiveState { conversationId, archived, at };
    } catch (...) {
        throw beacon::assistantFailure(std::current_exception());
    }
}

void HubBeaconCore::shutdown()
{
    // Set first, so that work resumed by the steps below already finds the service closed.
    closed = true;
    credentialWaits.wakeAll();
    // Walks a copy, because failing a turn may resume respond, which erases that turn from
    // `turns`.
    for (const std::shared_ptr<HubBeaconTurn>& turn : std::vector(turns))
        turn->fail(beaconUnavailable(false));
    // Also reaches turns still waiting for their send, which are not yet waiting on `reply`.
    cancellations.cancelAll();
    QObject::disconnect(titleConnection);
}

Task<> HubBeaconCore::close()
{
    const auto keep = shared_from_this();
    // A second close returns at once, even while the first is still waiting.
    if (closed)
        co_return;
    shutdown();
    // The three are taken out of the core before any wait, so the destructor or other work cannot
    // find them there again.
    const BeaconBorrower borrower = std::exchange(current, nullptr);
    const std::optional<SharedFuture<BeaconBorrower>> load = std::exchange(loadInFlight, std::nullopt);
    const std::optional<SharedFuture<BeaconBorrower>> recovery
        = std::exchange(recoveryInFlight, std::nullopt);
    // A recovery may still be closing the borrower it retired, so it is allowed to end first.
    if (recovery)
        co_await recovery->settled();
    try {
        if (borrower) {
            auto closing = borrower->close();
            co_await std::move(closing);
        } else if (load) {
            // A load that gets its borrower after `closed` was set closes it itself and fails;
            // that failure ends in the catch below.
            const BeaconBorrower loaded = co_await *load;
            if (loaded) {
                auto closing = loaded->close();
                co_await std::move(closing);
            }
        }
    } catch (...) {
        // The borrower is detached whatever its close says.
    }
}

HubBeaconAssistantService::HubBeaconAssistantService(BeaconHubAcquire acquire)
    : m_core(std::make_shared<HubBeaconCore>(std::move(acquire)))
{
}

// A destructor cannot wait, so the borrower's close is spawned. After an earlier close there is
// nothing left to do, since that one took the borrower.
HubBeaconAssistantService::~HubBeaconAssistantService()
{
    if (m_core->closed)
        return;
    m_core->shutdown();
    if (BeaconBorrower borrower = std::exchange(m_core->current, nullptr))
        spawn(borrower->close());
}

Task<AssistantReply> HubBeaconAssistantService::respond(AssistantRequest request)
{
    return m_core->respond(std::move(request));
}

void HubBeaconAssistantService::cancelRequest(QString clientMessageId)
{
    // Works through the entry that respond registers under this id, whose signal runTurn races
    // against the send and the reply.
    m_core->cancellations.cancel(clientMessageId);
}

Task<> HubBeaconAssistantService::close() { return m_core->close(); }

// The feed is part of the core: the pointer must not be deleted and is good only while the core
// lives.
AssistantTitleFeed* HubBeaconAssistantService::titleUpdates() { return &m_core->titles; }

Task<QList<AssistantConversation>> HubBeaconAssistantService::listConversations()
{
    return m_core->listConversations();
}

Task<QList<AssistantMessage>> HubBeaconAssistantService::loadConversationMessages(
    QString conversationId)
{
    return m_core->loadConversationMessages(std::move(conversationId));
}

Task<AssistantConversationArchiveState> HubBeaconAssistantService::setConversationArchived(
    QString conversationId, bool archived)
{
    return m_core->setConversationArchived(std::move(conversationId), archived);
}

} // namespace pelican
