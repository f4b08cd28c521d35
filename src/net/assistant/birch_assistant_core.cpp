/*
 * Runs assistant turns whose question goes out as a POST while the answer comes back on a separate
 * event stream, the two matched by message id. respond queues a turn behind the one before it;
 * runTurn opens the stream if needed, posts the question and waits on an entry in `pending`.
 * onChunk turns stream bytes into events, and handleEvent settles that entry. An answer can
 * overtake the reply to its own POST, so unmatched answers and errors are parked, and ids of
 * stopped turns are noted so that late answers are dropped. cancelStream raises streamGeneration,
 * which silences callbacks registered for an older stream.
 */
#include "net/assistant/birch_assistant_core.h"

#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "core/task_timeout.h"
#include "core/text.h"
#include "net/assistant/birch_sse_assistant_service.h"

using namespace Qt::Literals::StringLiterals;

namespace pelican {

namespace {

using Service = BirchSseAssistantService;

// Gives a shared future the task form handed to withTimeout. The future is taken by value, so the
// coroutine frame has its own copy across the suspension.
Task<> birchAwaitSignal(SharedFuture<> future)
{
    co_await future;
}

Task<BirchWireReply> birchAwaitReply(SharedFuture<BirchWireReply> future)
{
    co_return co_await future;
}

// An already settled future, so the first turn finds a predecessor that does not hold it up.
SharedFuture<> birchCompleted()
{
    Completer<> done;
    done.complete();
    return done.future();
}

} // namespace

BirchAssistantCore::BirchAssistantCore(
    BirchBusinessSession s, std::unique_ptr<BirchAssistantTransport> t)
    : session(std::move(s))
    , transport(std::move(t))
    , turnChain(birchCompleted())
{
}

Task<AssistantReply> BirchAssistantCore::respond(AssistantRequest request)
{
    const auto keep = shared_from_this();
    const QString clientMessageId = request.clientMessageId;
    // Registered before the wait in the queue, so cancelRequest also reaches a turn that has not
    // started; the check after the wait then ends it without posting.
    const AssistantCancellationRegistry::Entry registered = cancellations.add(clientMessageId);
    const AssistantCancellationSignal signal = registered.signal;

    // Turns run one after another; a failed one does not break the chain.
    const SharedFuture<> previous = turnChain;
    Completer<> done;
    // The tail is replaced before the first suspension, so a call that arrives meanwhile queues
    // behind this one. With turns A, B and C, B waits for A's future and C for B's.
    turnChain = done.future();
    co_await previous.settled();

    // The outcome is kept in locals so that the clean-up below runs after success and failure
    // alike, before anything leaves the coroutine.
    std::exception_ptr error;
    std::optional<AssistantReply> reply;
    try {
        signal.throwIfCancelled();
        reply.emplace(co_await runTurn(std::move(request), signal));
    } catch (...) {
        error = std::current_exception();
    }
    // Releases the next turn, also when this one failed or was stopped. Without it the turns
    // behind would wait for good.
    done.complete();
    cancellations.remove(clientMessageId, registered);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*reply);
}

Task<AssistantReply> BirchAssistantCore::runTurn(
    AssistantRequest request, AssistantCancellationSignal signal)
{
    checkUsable();
    signal.throwIfCancelled();
    // A question needs text or an artifact: blank text with one artifact id passes, blank text
    // with none is refused.
    if (isUnicodeBlank(request.text) && request.inputArtifactIds.isEmpty())
        throw birch::failure(AssistantErrorKind::BadResponse, false);
    const QString conversationId = birch::validConversationId(request.conversationId);
    // Set before anything is posted, because handleMessage and handleMessageError use it to drop
    // events that name another conversation.
    currentConversationId = conversationId;
    signal.throwIfCancelled();
    // Raced, so that stopping frees a turn whose stream does not open.
    co_await signal.race(ensureConnected());
    signal.throwIfCancelled();

    Json body = credentials();
    body["conversationId"] = json::toStd(conversationId);
    body["text"] = json::toStd(request.text);
    if (!request.inputArtifactIds.isEmpty()) {
        Json ids = Json::array();
        for (const QString& id : request.inputArtifactIds)
            ids.push_back(json::toStd(id));
        body["input_artifact_ids"] = std::move(ids);
    }
    // Raced too: a server that takes the question and never answers must not hold the turns.
    const QString messageId = co_await signal.race(postQuestion(std::move(body), signal));
    if (signal.isCancelled()) {
        rememberIgnoredMessage(messageId);
        throw AssistantException::interrupted();
    }
    // The stream may have dropped while the POST ran. failPending has then already run and cannot
    // reach an entry added now, so the turn would sit until its time-out.
    checkUsable();
    if (!connected)
        throw birch::failure(AssistantErrorKind::Unavailable, true);

    BirchPendingReply waiting { currentConversationId.value_or(conversationId), {} };
    const SharedFuture<BirchWireReply> answer = waiting.done.future();
    // The map holds a copy of the completer that settles the same future, so handleMessage can
    // answer through the map and the code below through the local. Nothing suspends between this
    // insert and the two searches, so no event can slip in between them.
    pending.insert(messageId, waiting);
    for (auto it = earlyErrors.begin(); it != earlyErrors.end(); ++it) {
        if (it->first == messageId) {
            // Copied out before the erase, which invalidates the iterator.
            const AssistantException early = it->second;
            earlyErrors.erase(it);
            waiting.done.fail(std::make_exception_ptr(early));
            break;
        }
    }
    for (auto it = earlyReplies.begin(); it != earlyReplies.end(); ++it) {
        if (it->first == messageId) {
            BirchWireReply early = it->second;
            earlyReplies.erase(it);
            waiting.done.complete(std::move(early));
            break;
        }
    }

    std::exception_ptr error;
    std::optional<BirchWireReply> wire;
    try {
        // An answer, a stop or the time-out ends this wait. A failure is stored, not thrown on,
        // because the entry must leave `pending` in each case.
        wire.emplace(co_await withTimeout(
            signal.race(birchAwaitReply(answer)), Service::kReplyTimeoutMs));
    } catch (const TimeoutError&) {
        error = std::make_exception_ptr(birch::failure(AssistantErrorKind::Timeout, true));
    } catch (...) {
        error = std::current_exception();
    }
    pending.remove(messageId);
    // Settles the wait the race left behind on a stop or a time-out, so its frame ends.
    waiting.done.fail(std::make_exception_ptr(AssistantException::interrupted()));
    // An answer arriving after a stop finds no entry and would be parked; noting the id gets it
    // dropped instead.
    if (signal.isCancelled())
        rememberIgnoredMessage(messageId);
    if (error)
        std::rethrow_exception(error);
    co_return AssistantReply(request.clientMessageId, wire->text, AssistantResultState::Success,
        wire->at, { u"桦树 ERP"_s }, wire->artifacts);
}

// Can outlive its turn: when a stop wins the race in runTurn, the POST still runs on. So it holds
// the core itself and notes the id that the turn never got to see.
Task<QString> BirchAssistantCore::postQuestion(Json body, AssistantCancellationSignal signal)
{
    const auto keep = shared_from_this();
    const Json data = co_await postEnvelope(u"/api/sse/messages"_s, std::move(body), true);
    const QString messageId = birch::requiredString(data, "messageId");
    // The turn has gone already: its answer must not be parked.
    if (signal.isCancelled())
        rememberIgnoredMessage(messageId);
    co_return messageId;
}

// Callers share one attempt: the first starts runConnect, and those that come during it wait on
// the same future. The attempt runs apart from the turn, so stopping the turn does not abort it
// and the next turn can join it.
Task<> BirchAssistantCore::ensureConnected()
{
    const auto keep = shared_from_this();
    checkUsable();
    if (connected)
        co_return;
    if (!connectInFlight) {
        connectInFlight = true;
        Completer<> done;
        // Stored before the spawn, so the future is in place however soon the attempt finishes.
        connecting = done.future();
        spawn(runConnect(done));
    }
    // A later attempt replaces `connecting`; the local copy keeps this wait on the attempt it
    // joined.
    const SharedFuture<> attempt = connecting;
    co_await attempt;
}

// Passes the result of connect to the waiters through `done`, as nobody awaits the spawned task
// itself. The flag falls before `done` is settled, or a resumed waiter that calls ensureConnected
// again could join an attempt that is already over.
Task<> BirchAssistantCore::runConnect(Completer<> done)
{
    const auto keep = shared_from_this();
    try {
        co_await connect();
        connectInFlight = false;
        done.complete();
    } catch (...) {
        connectInFlight = false;
        done.fail(std::current_exception());
    }
}

// Replaces whatever stream is left with a new one. A good response head is not enough: it returns
// when the `connected` event has arrived, and a failure before that cancels the stream.
Task<> BirchAssistantCore::connect()
{
    cancelStream();
    checkUsable();
    AssistantStreamHead head;
    try {
        head = co_await transport->openStream(endpoint(u"/api/sse/stream"_s, credentialQuery()));
    } catch (const HttpException& e) {
        // An opening that gives no head in time is a time-out; other failures to reach the
        // server pass unchanged.
        if (e.kind() == HttpErrorKind::Timeout)
            throw birch::failure(AssistantErrorKind::Timeout, true);
        throw;
    }
    try {
        // The core may have been shut down while the head was awaited. The body is not yet in
        // `stream`, where cancelStream would find it, so the handler below cancels it directly.
        checkUsable();
        throwForStatus(head.status, false);
        // A missing type is accepted; one that is present and different is refused.
        if (head.mimeType && *head.mimeType != u"text/event-stream"_s)
            throw birch::failure(AssistantErrorKind::BadResponse, false);
    } catch (...) {
        head.body->cancel();
        throw;
    }

    // A fresh completer for each attempt, since the last one may be settled already. It must be in
    // place before listen, after which events can arrive.
    connectedSignal = Completer<>();
    const SharedFuture<> connectedEvent = connectedSignal.future();
    stream = head.body;
    const quint64 generation = ++streamGeneration;
    events.emplace(EventStreamReader::Limits {
        .maxLineUnits = Service::kMaxEventDataBytes, .maxDataBytes = Service::kMaxEventDataBytes });
    // The callbacks hold the core weakly: the core owns the stream and the timer, so strong
    // captures would form a cycle that keeps it alive.
    const std::weak_ptr<BirchAssistantCore> weak = weak_from_this();
    stream->listen(
        [weak, generation](QByteArray chunk) {
            if (const auto self = weak.lock())
                self->onChunk(generation, chunk);
        },
        [weak, generation](std::exception_ptr error) {
            if (const auto self = weak.lock())
                self->onStreamEnd(generation, std::move(error));
        });

    // Idle time counts from this opening, not from the last event of an earlier stream.
    lastEventMicros = clock().nowMicros();
    watchdog.startRepeating(Service::kWatchdogPeriodMs, [weak] {
        if (const auto self = weak.lock())
            self->checkWatchdog();
    });

    try {
        co_await withTimeout(birchAwaitSignal(connectedEvent), Service::kConnectedTimeoutMs);
    } catch (const TimeoutError&) {
        cancelStream();
        throw birch::failure(AssistantErrorKind::Timeout, true);
    } catch (...) {
        cancelStream();
        throw;
    }
}

void BirchAssistantCore::checkWatchdog()
{
    // Before the `connected` event the limit in connect applies, so the idle check stays out of
    // it.
    if (!connected || closed)
        return;
    // The clock is in microseconds and the limit in milliseconds: a limit of 1000 ms would compare
    // as 1,000,000.
    if (clock().nowMicros() - lastEventMicros > Service::kStreamIdleLimitMs * 1000) {
        connected = false;
        failPending(birch::failure(AssistantErrorKind::Unavailable, true));
        cancelStream();
    }
}

void BirchAssistantCore::onChunk(quint64 generation, const QByteArray& chunk)
{
    if (closed || generation != streamGeneration || !events)
        return;
    // Handling an event can resume code that lets go of the core, so the loop holds a reference of
    // its own.
    const auto keep = shared_from_this();
    const EventStreamReader::Pushed pushed = events->push(chunk);
    for (const QString& line : pushed.lines) {
        std::optional<EventStreamEvent> event;
        try {
            event = events->addLine(line);
        } catch (const EventStreamEventTooLarge&) {
            dropStream(birch::failure(AssistantErrorKind::BadResponse, false));
            return;
        }
        if (event)
            handleEvent(event->name, event->data);
        // An event may have dropped or replaced the stream.
        if (closed || generation != streamGeneration || !stream)
            return;
    }
    // The lines before a fault count, as they would have in chunks of their own.
    try {
        pushed.throwFault();
    } catch (const EventStreamLineTooLong&) {
        dropStream(birch::failure(AssistantErrorKind::BadResponse, false));
    } catch (...) {
        // Malformed UTF-8 ends the stream like any stream error.
        cancelStream();
        handleStreamClosed();
    }
}

void BirchAssistantCore::onStreamEnd(quint64 generation, std::exception_ptr)
{
    if (closed || generation != streamGeneration)
        return;
    // An event not ended by an empty line is never dispatched; a cut character is an error
    // like any other end.
    stream.reset();
    watchdog.cancel();
    handleStreamClosed();
}

// Ends the stream with one failure for both kinds of waiter: a connect still waiting for its
// `connected` event and the turns waiting for answers.
void BirchAssistantCore::dropStream(const AssistantException& failure)
{
    cancelStream();
    connectedSignal.fail(std::make_exception_ptr(failure));
    failPending(failure);
}

void BirchAssistantCore::handleEvent(const QString& name, const QString& data)
{
    if (closed)
        return;
    // Any event counts as a sign of life, including one with an unknown name or unreadable data.
    lastEventMicros = clock().nowMicros();
    const std::optional<Json> event = json::parseJsonText(data);
    if (!event || !event->is_object()) {
        // Without a JSON object there is no id to tell whose answer this was, so all waiting turns
        // fail. The stream stays open.
        failPending(birch::failure(AssistantErrorKind::BadResponse, false));
        return;
    }
    if (name == u"connected"_s) {
        connected = true;
        connectedSignal.complete();
    } else if (name == u"message"_s || name == u"message_card"_s) {
        handleMessage(*event);
    } else if (name == u"error"_s) {
        handleMessageError(*event);
    } else if (name == u"connection_superseded"_s || name == u"session_invalid"_s) {
        // Both events are final for this core: their flags are not cleared again, and the failure
        // is marked as not retriable.
        const bool invalid = name == u"session_invalid"_s;
        if (invalid)
            authenticationFailed = true;
        else
            superseded = true;
        connected = false;
        const AssistantException failure = birch::failure(
            invalid ? AssistantErrorKind::Unauthenticated : AssistantErrorKind::Unavailable, false);
        connectedSignal.fail(std::make_exception_ptr(failure));
        failPending(failure);
        cancelStream();
    }
}

namespace {

/// The conversation an event names, when it names one as non-blank text.
std::optional<QString> birchEventConversation(const Json& event)
{
    const Json& value = json::fieldOrNull(event, "conversationId");
    if (!value.is_string())
        return std::nullopt;
    const QString id = unicodeTrim(json::stringText(value));
    // A blank id counts as none, so the event is then matched by its message id alone.
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

} // namespace

void BirchAssistantCore::handleMessage(const Json& event)
{
    const std::optional<QString> conversation = birchEventConversation(event);
    if (conversation && currentConversationId && *conversation != *currentConversationId)
        return;
    const Json& textValue = json::fieldOrNull(event, "text");
    const QString text = textValue.is_string() ? unicodeTrim(json::stringText(textValue)) : QString();
    QList<ArtifactDescriptorV1> artifacts = birch::decodeArtifacts(json::fieldOrNull(event, "artifacts"));
    const Json& token = json::fieldOrNull(event, "contextToken");
    QString messageId;
    if (token.is_string()) {
        const QString tokenText = json::stringText(token);
        const qsizetype colon = tokenText.lastIndexOf(u':');
        // The message id is what follows the last colon: "conv:7:m42" has it at index 6 and gives
        // "m42". A token without a colon leaves the id empty, which is refused below.
        if (colon >= 0)
            messageId = tokenText.mid(colon + 1);
    }
    // Text or artifacts alone make an answer, but the id is required. Otherwise the event cannot
    // be assigned and all waiting turns fail.
    if ((text.isEmpty() && artifacts.isEmpty()) || messageId.isEmpty()) {
        failPending(birch::failure(AssistantErrorKind::BadResponse, false));
        return;
    }
    if (takeIgnored(messageId))
        return;
    const qint64 at
        = birch::wireDate(json::fieldOrNull(event, "at")).value_or(clock().nowMicros());
    BirchWireReply reply { text, at, std::move(artifacts) };
    const auto found = pending.find(messageId);
    if (found == pending.end()) {
        // The parking queue is bounded: when full, the oldest answer makes room.
        if (int(earlyReplies.size()) >= Service::kMaxParked)
            earlyReplies.pop_front();
        earlyReplies.emplace_back(messageId, std::move(reply));
        return;
    }
    if (conversation && *conversation != found->conversationId)
        return;
    // A copy, because completing can resume the turn, which removes the entry `found` points to.
    Completer<BirchWireReply> done = found->done;
    done.complete(std::move(reply));
}

// Follows the same path as handleMessage, but takes the id from a plain `messageId` field and
// settles the turn with a retriable failure. No error detail from the event is passed on.
void BirchAssistantCore::handleMessageError(const Json& event)
{
    const std::optional<QString> conversation = birchEventConversation(event);
    if (conversation && currentConversationId && *conversation != *currentConversationId)
        return;
    const Json& idValue = json::fieldOrNull(event, "messageId");
    const QString messageId = idValue.is_string() ? unicodeTrim(json::stringText(idValue)) : QString();
    if (messageId.isEmpty()) {
        failPending(birch::failure(AssistantErrorKind::BadResponse, false));
        return;
    }
    if (takeIgnored(messageId))
        return;
    const AssistantException failure = birch::failure(AssistantErrorKind::Unavailable, true);
    const auto found = pending.find(messageId);
    if (found == pending.end()) {
        if (int(earlyErrors.size()) >= Service::kMaxParked)
            earlyErrors.pop_front();
        earlyErrors.emplace_back(messageId, failure);
        return;
    }
    if (conversation && *conversation != found->conversationId)
        return;
    Completer<BirchWireReply> done = found->done;
    done.fail(std::make_exception_ptr(failure));
}

void BirchAssistantCore::handleStreamClosed()
{
    if (closed)
        return;
    connected = false;
    stream.reset();
    const AssistantException failure = birch::failure(AssistantErrorKind::Unavailable, true);
    connectedSignal.fail(std::make_exception_ptr(failure));
    failPending(failure);
}

void BirchAssistantCore::cancelStream()
{
    connected = false;
    watchdog.cancel();
    ++streamGeneration;
    // Moved out before the cancel, so a callback made during it meets an empty `stream` and an
    // outdated generation.
    if (const auto open = std::move(stream)) {
        stream.reset();
        open->cancel();
    }
}

void BirchAssistantCore::failPending(const AssistantException& failure)
{
    // Completing resumes the waiting turns, which take their entries out: work on a copy.
    const QList<BirchPendingReply> waiting = pending.values();
    for (const BirchPendingReply& entry : waiting) {
        Completer<BirchWireReply> done = entry.done;
        done.fail(std::make_exception_ptr(failure));
    }
}

// Drops an answer or error already parked for this id and notes the id for one still to come.
void BirchAssistantCore::rememberIgnoredMessage(const QString& messageId)
{
    std::erase_if(earlyReplies, [&](const auto& entry) { return entry.first == messageId; });
    std::erase_if(earlyErrors, [&](const auto& entry) { return entry.first == messageId; });
    // runTurn and postQuestion can both report the same id; a second note would use up a place and
    // outlast the one event it is meant for.
    if (std::find(ignoredIds.begin(), ignoredIds.end(), messageId) != ignoredIds.end())
        return;
    if (int(ignoredIds.size()) >= Service::kMaxParked)
        ignoredIds.pop_front();
    ignoredIds.push_back(messageId);
}

// A match uses up the note, which frees its place in the bounded list.
bool BirchAssistantCore::takeIgnored(const QString& messageId)
{
    const auto found = std::find(ignoredIds.begin(), ignoredIds.end(), messageId);
    if (found == ignoredIds.end())
        return false;
    ignoredIds.erase(found);
    return true;
}

void BirchAssistantCore::cancelRequest(const QString& clientMessageId)
{
    // This just raises the signal; the turn unwinds by itself and does its own clean-up in
    // respond.
    cancellations.cancel(clientMessageId);
}

void BirchAssistantCore::shutdown()
{
    if (closed)
        return;
    // Set before anything is settled, so stream callbacks, the watchdog and a repeated shutdown
    // return at once while the waiters are being released.
    closed = true;
    const auto keep = shared_from_this();
    cancellations.cancelAll();
    const AssistantException failure = birch::failure(AssistantErrorKind::Unavailable, false);
    failPending(failure);
    connectedSignal.fail(std::make_exception_ptr(failure));
    cancelStream();
    transport->close();
}

} // namespace pelican
