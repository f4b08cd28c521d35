/*
 * Sends one question to the AI service and hands the streamed answer out event by event. The first
 * `next()` spawns `scribeAskRun`, whose HTTP callbacks cut chunks into lines, decode completed
 * events and queue them in the shared `ScribeAskState`; `next()` drains that queue and otherwise
 * waits on `wake`. The last event, a failure, the idle timer and a cancellation all end the stream
 * through `finish`, where the first call wins. Events queued before the end are still delivered
 * before the end or its error shows.
 */
#include "scribe/scribe_ask_stream.h"

#include "core/clock.h"
#include "core/completer.h"
#include "core/event_stream_reader.h"
#include "core/http_client.h"
#include "core/json_object.h"
#include "core/json_read.h"
#include "core/request_scope.h"
#include "core/spawn.h"
#include "scribe/scribe_client.h"
#include "scribe/scribe_exception.h"
#include "scribe/scribe_readers.h"

#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace pelican {

/// Everything one question stream keeps; shared by the reader and the running request.
struct ScribeAskState {
    // Not owned, and the stream may outlive it: test `clientLife` before each use.
    ScribeClient* client = nullptr;
    LifeToken clientLife;
    qint64 recordId = 0;
    QString question;
    bool deepThink = false;
    ScribeCancelSignal cancel;
    quint64 cancelListener = 0;

    bool started = false;
    bool finished = false;
    /// Set while the HTTP client runs one of our callbacks: the request then ends by the
    /// callback's exception rather than by an abort from inside it.
    bool inCallback = false;
    std::exception_ptr error;
    std::deque<Json> events;
    std::optional<Completer<>> wake;

    std::unique_ptr<RequestScope> scope = std::make_unique<RequestScope>();
    Timer idle;
    bool isStream = false;
    // Unbounded lines: the bound is `count`, checked once the chunk's lines are handled.
    EventStreamReader reader { EventStreamReader::Limits {}, EventStreamReader::Fields::DataPrefix };
    /// The UTF-16 units of the lines since the last event.
    qint64 count = 0;
    QByteArray plainBody;

    void wakeReader()
    {
        // `wake` is emptied before completing, so a reader resumed from inside `complete` can
        // store its next completer without losing it.
        if (wake) {
            auto waiting = std::move(*wake);
            wake.reset();
            waiting.complete();
        }
    }

    void finish(std::exception_ptr failure = nullptr)
    {
        if (finished)
            return;
        // Set before the steps below, so a call that comes back here from the abort or the wake-up
        // returns at once and cannot replace the first outcome.
        finished = true;
        idle.cancel();
        // When the signal was already cancelled, `listen` runs `finish` before its id is stored;
        // the id is then still 0, which matches no listener.
        cancel.unlisten(cancelListener);
        if (clientLife)
            client->untrack(scope.get());
        if (!inCallback)
            scope->abortAll();
        // Stored before the wake-up, so the resumed reader finds `finished` and the error
        // together.
        error = std::move(failure);
        wakeReader();
    }
};

namespace {

/// Thrown from our own callbacks to end a request whose stream has already finished.
struct ScribeAskEnded { };

std::exception_ptr scribeAskFailure(const char16_t* text)
{
    return std::make_exception_ptr(ScribeException(QStringView(text).toString()));
}

void scribeAskRequireActive(const ScribeAskState& s)
{
    if (!s.clientLife)
        throw ScribeException::sessionEnded();
    s.client->requireActive();
}

void scribeAskArmIdle(const std::shared_ptr<ScribeAskState>& s)
{
    // The timer belongs to the state, so it captures a raw pointer; a shared one would make the
    // state keep itself alive.
    s->idle.start(ScribeClient::kAskLineTimeoutMs, [raw = s.get()] {
        raw->finish(scribeAskFailure(u"回答中断，请重试"));
    });
}

void scribeAskLine(const std::shared_ptr<ScribeAskState>& s, const QString& line)
{
    if (s->finished)
        return;
    scribeAskRequireActive(*s);
    // Each line starts the wait anew, comment lines too, so the limit applies to the gap between
    // lines and not to the whole answer.
    scribeAskArmIdle(s);
    // The count runs over all lines of one event: 600000 units and then 500000 make 1100000, above
    // 1048576, and fail although each line alone would fit.
    s->count += line.size();
    if (s->count > ScribeClient::kMaxEventChars)
        throw ScribeException(u"回答内容过长"_s);
    // Field names other than "data" and comments count but carry nothing.
    const std::optional<EventStreamEvent> ended = s->reader.addLine(line);
    if (!ended)
        return;
    s->count = 0;
    const std::optional<Json> parsed = json::parseJsonText(ended->data);
    if (!parsed)
        throw FormatError(u"question event: invalid JSON"_s);
    Json event = scribeMap(*parsed);
    // An event without a "type" is still queued; its empty type does not end the stream.
    const QString type = event.contains("type") ? scribeText(event["type"]) : QString();
    s->events.push_back(std::move(event));
    s->wakeReader();
    // The closing event is already in the queue, so the reader gets it first and only then the
    // end.
    if (type == u"done"_s || type == u"error"_s)
        s->finish();
}

void scribeAskChunk(const std::shared_ptr<ScribeAskState>& s, QByteArrayView chunk)
{
    const EventStreamReader::Pushed pushed = s->reader.push(chunk);
    for (const QString& line : pushed.lines) {
        if (s->finished)
            break;
        scribeAskLine(s, line);
    }
    // A fault in the chunk is raised only after its complete lines are handled, and not at all
    // once one of them ended the stream.
    if (!s->finished)
        pushed.throwFault();
    // An unfinished line counts too, so a line that never ends cannot grow without bound; only
    // its text does, so the verdict is the one its complete line will get, however it is cut.
    if (!s->finished && s->count + s->reader.pendingLineUnits() > ScribeClient::kMaxEventChars)
        throw ScribeException(u"回答内容过长"_s);
}

// Marks the time inside a callback; the destructor clears the mark also when the callback leaves
// by an exception.
struct ScribeAskCallbackScope {
    ScribeAskState& state;
    explicit ScribeAskCallbackScope(ScribeAskState& s)
        : state(s)
    {
        state.inCallback = true;
    }
    ~ScribeAskCallbackScope() { state.inCallback = false; }
};

Task<> scribeAskRun(std::shared_ptr<ScribeAskState> s)
{
    try {
        scribeAskRequireActive(*s);
        ScribeClient* client = s->client;
        HttpRequest request = client->aiRequest(u"qa/ask"_s);
        Json body = Json::object();
        body["recordId"] = s->recordId;
        body["question"] = json::toStd(s->question);
        body["deepThink"] = s->deepThink;
        request.setJsonBody(body, QByteArrayLiteral("application/json"));
        request.setHeader("Accept", "text/event-stream");
        request.connectTimeoutMs = ScribeClient::kAskHeadTimeoutMs;
        request.responseTimeoutMs = 0;
        request.idleTimeoutMs = 0;

        std::function<void(const HttpResponse&)> onHead = [s](const HttpResponse& head) {
            ScribeAskCallbackScope inside(*s);
            if (s->finished)
                throw ScribeAskEnded {};
            scribeAskRequireActive(*s);
            // Any other status or content type makes the answer a plain one, collected whole and
            // judged after the request ends.
            s->isStream = head.status == 200
                && head.header("content-type").toLower().contains("text/event-stream");
            // A plain answer is read within the same limit as the gap between lines.
            scribeAskArmIdle(s);
        };
        std::function<void(QByteArray)> onChunk = [s](QByteArray chunk) {
            ScribeAskCallbackScope inside(*s);
            if (s->finished)
                throw ScribeAskEnded {};
            if (!s->isStream) {
                if (s->plainBody.size() + chunk.size() > ScribeClient::kMaxAnswerBytes)
                    throw FormatError(u"response body too large"_s);
                s->plainBody.append(chunk);
                return;
            }
            scribeAskChunk(s, chunk);
            if (s->finished)
                throw ScribeAskEnded {};
        };
        // Tracked before sending, so that closing the client aborts this request; `finish` takes
        // it out again.
        client->track(s->scope.get());
        auto streamed
            = client->http().streamWithHead(std::move(request), std::move(onHead), std::move(onChunk),
                s->scope.get());
        const HttpResponse response = co_await std::move(streamed);
        if (s->finished)
            co_return;
        // A stream that closes without "done" or "error" counts as interrupted, even though the
        // HTTP request itself succeeded.
        if (s->isStream) {
            s->finish(scribeAskFailure(u"回答中断，请重试"));
            co_return;
        }
        scribeAskRequireActive(*s);
        // Called for its exceptions: HTTP 401 or an error envelope throws its own message. A
        // well-formed success is no event stream either, so it falls through to the format error.
        s->client->aiResult(
            response.status, response.isSuccess() ? s->plainBody : response.body);
        throw ScribeException(u"问答服务响应格式错误"_s);
    } catch (const ScribeAskEnded&) {
    } catch (const ScribeException&) {
        s->finish(std::current_exception());
    } catch (...) {
        // A request aborted by a closed client or a session change reads as the session's end.
        const bool gone = !s->clientLife || !s->client->isActive();
        s->finish(gone ? std::make_exception_ptr(ScribeException::sessionEnded()) : std::current_exception());
    }
}

} // namespace

ScribeAskStream::ScribeAskStream(ScribeClient* client, LifeToken clientLife, qint64 recordId,
    QString question, bool deepThink, ScribeCancelSignal cancel)
    : m_state(std::make_shared<ScribeAskState>())
{
    m_state->client = client;
    m_state->clientLife = std::move(clientLife);
    m_state->recordId = recordId;
    m_state->question = std::move(question);
    m_state->deepThink = deepThink;
    m_state->cancel = std::move(cancel);
    // Weak, because the state holds the signal and the signal holds this listener; a shared
    // pointer would close a cycle and the state would never be freed.
    std::weak_ptr<ScribeAskState> weak = m_state;
    m_state->cancelListener = m_state->cancel.listen([weak] {
        if (const auto s = weak.lock())
            s->finish();
    });
}

ScribeAskStream::~ScribeAskStream() { m_state->finish(); }

void ScribeAskStream::cancel() { m_state->finish(); }

bool ScribeAskStream::isFinished() const { return m_state->finished; }

Task<std::optional<Json>> ScribeAskStream::next()
{
    // Keeps the state alive while this coroutine waits, even if the stream is destroyed; the
    // destructor's `finish` then wakes it and it answers none.
    auto s = m_state;
    if (!s->started) {
        s->started = true;
        // A stream cancelled before its first read sends nothing.
        if (!s->finished)
            spawn(scribeAskRun(s));
    }
    while (true) {
        if (!s->events.empty()) {
            Json event = std::move(s->events.front());
            s->events.pop_front();
            co_return event;
        }
        if (s->finished) {
            // The error is taken out as it is thrown, so a further call answers none.
            if (s->error)
                std::rethrow_exception(std::exchange(s->error, nullptr));
            co_return std::nullopt;
        }
        Completer<> wake;
        // There is one slot: a second reader waiting at the same time would replace the first
        // one's completer and leave it waiting.
        s->wake = wake;
        co_await wake.future();
    }
}

} // namespace pelican
