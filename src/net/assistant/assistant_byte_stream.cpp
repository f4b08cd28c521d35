/*
 * Turns one streamed HTTP exchange into chunks that a coroutine can await. runAssistantStream
 * drives the client, whose callbacks complete the head and push chunks into a queueing stream;
 * that stream passes them to its listener from deferred calls. AssistantStreamReader is such a
 * listener and keeps a second queue, from which next() takes one chunk at a time.
 * openAssistantStream starts the exchange and returns as soon as the head is known. Plain flags
 * hold the shared state, so all of this must stay on one thread.
 */
#include "net/assistant/assistant_byte_stream.h"

#include "core/completer.h"
#include "core/deferred.h"
#include "core/request_scope.h"
#include "core/spawn.h"

#include <deque>

namespace pelican {

AssistantByteStream::~AssistantByteStream() = default;

namespace {

/// Thrown from our chunk callback to end an exchange nobody reads any more.
struct AssistantStreamCancelled { };

class HttpAssistantByteStream final : public AssistantByteStream,
                                      public std::enable_shared_from_this<HttpAssistantByteStream> {
public:
    void listen(std::function<void(QByteArray)> onChunk,
        std::function<void(std::exception_ptr)> onEnd) override
    {
        m_onChunk = std::move(onChunk);
        m_onEnd = std::move(onEnd);
        m_listening = true;
        schedule();
    }

    void cancel() override
    {
        if (m_cancelled)
            return;
        // The flag is set before the abort, so whatever the abort triggers already meets a
        // cancelled stream: push() throws and schedule() does nothing.
        m_cancelled = true;
        m_chunks.clear();
        m_onChunk = {};
        m_onEnd = {};
        if (!m_ended)
            m_scope.abortAll();
    }

    void push(QByteArray chunk)
    {
        // Unwinds out of the client's chunk callback; runAssistantStream catches this type and
        // finishes without reporting an end.
        if (m_cancelled)
            throw AssistantStreamCancelled {};
        m_chunks.push_back(std::move(chunk));
        schedule();
    }

    void end(std::exception_ptr error)
    {
        m_ended = true;
        m_error = std::move(error);
        schedule();
    }

    RequestScope& scope() { return m_scope; }
    bool isCancelled() const { return m_cancelled; }

private:
    // Keeps at most one pump() pending: three chunks pushed before the event loop turns cause one
    // deferred call that drains all three. Before listen() nothing is scheduled, so early chunks
    // and an early end simply wait in the members.
    void schedule()
    {
        if (m_scheduled || !m_listening || m_cancelled)
            return;
        m_scheduled = true;
        runDeferred([weak = weak_from_this()] {
            if (const auto self = weak.lock())
                self->pump();
        });
    }

    void pump()
    {
        // Cleared before the listener runs, so a chunk pushed during the callbacks can schedule
        // another pump().
        m_scheduled = false;
        // Keeps us alive while a listener drops its last reference to us.
        const auto keep = shared_from_this();
        while (!m_cancelled && !m_chunks.empty()) {
            QByteArray chunk = std::move(m_chunks.front());
            m_chunks.pop_front();
            // A copy: the listener may cancel us, which drops the stored one, while it runs.
            const auto onChunk = m_onChunk;
            onChunk(std::move(chunk));
        }
        // Tested only after the queue has drained, so the end comes behind all chunks. The
        // callback is moved out first, because a cancel() from inside it resets m_onEnd while it
        // is still running.
        if (!m_cancelled && m_ended && !m_endDelivered) {
            m_endDelivered = true;
            auto onEnd = std::move(m_onEnd);
            m_onChunk = {};
            onEnd(m_error);
        }
    }

    std::function<void(QByteArray)> m_onChunk;
    std::function<void(std::exception_ptr)> m_onEnd;
    std::deque<QByteArray> m_chunks;
    std::exception_ptr m_error;
    RequestScope m_scope;
    bool m_listening = false;
    bool m_scheduled = false;
    bool m_cancelled = false;
    bool m_ended = false;
    bool m_endDelivered = false;
};

Task<> runAssistantStream(HttpClient* client, HttpRequest request,
    std::shared_ptr<HttpAssistantByteStream> stream, Completer<HttpResponse> head)
{
    std::weak_ptr<HttpAssistantByteStream> weak = stream;
    std::function<void(const HttpResponse&)> onHead = [head](const HttpResponse& answer) mutable {
        // Resumed from the event loop, not inside the client's callback.
        runDeferred([head, answer]() mutable { head.complete(answer); });
    };
    // Holds the stream weakly, so its users decide how long it lives. Once they have dropped it,
    // the next chunk throws and ends the exchange.
    std::function<void(QByteArray)> onChunk = [weak](QByteArray chunk) {
        const auto s = weak.lock();
        if (!s)
            throw AssistantStreamCancelled {};
        s->push(std::move(chunk));
    };
    RequestScope* scope = &stream->scope();
    stream.reset();
    std::exception_ptr error;
    try {
        co_await client->streamWithHead(std::move(request), onHead, onChunk, scope);
    } catch (const AssistantStreamCancelled&) {
        // No end is reported, since the exception means that the stream is cancelled or gone.
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    // A failure before the head fails the opening; a later one ends the body. Deferred so the
    // head, if it came, is handed over first.
    runDeferred([weak, head, error]() mutable {
        if (error)
            head.fail(error);
        if (const auto s = weak.lock())
            s->end(error);
    });
}

} // namespace

// Cuts the parameters before trimming, so a blank in front of the semicolon goes too: "Text/HTML ;
// charset=utf-8" gives "text/html", while "; charset=utf-8" gives none.
std::optional<QString> mimeTypeOf(const QByteArray& contentType)
{
    QByteArray type = contentType;
    const qsizetype semicolon = type.indexOf(';');
    if (semicolon >= 0)
        type.truncate(semicolon);
    type = type.trimmed().toLower();
    if (type.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(type);
}

// Shared by the reader and a running next(). The callbacks hold it weakly and do nothing once both
// are gone.
struct AssistantStreamReader::State {
    std::deque<QByteArray> chunks;
    bool ended = false;
    std::exception_ptr error;
    std::optional<Completer<>> wake;

    void wakeReader()
    {
        if (wake) {
            // Moved out and reset before completing, so that a reader resumed at once may store a
            // new completer in `wake`.
            auto waiting = std::move(*wake);
            wake.reset();
            waiting.complete();
        }
    }
};

AssistantStreamReader::AssistantStreamReader(std::shared_ptr<AssistantByteStream> body)
    : m_body(std::move(body))
    , m_state(std::make_shared<State>())
{
    const std::weak_ptr<State> weak = m_state;
    m_body->listen(
        [weak](QByteArray chunk) {
            if (const auto s = weak.lock()) {
                s->chunks.push_back(std::move(chunk));
                s->wakeReader();
            }
        },
        [weak](std::exception_ptr error) {
            if (const auto s = weak.lock()) {
                s->ended = true;
                s->error = std::move(error);
                s->wakeReader();
            }
        });
}

AssistantStreamReader::~AssistantStreamReader()
{
    m_body->cancel();
}

Task<std::optional<QByteArray>> AssistantStreamReader::next()
{
    // An own reference keeps the queue valid if the reader is destroyed while this coroutine
    // waits.
    const auto state = m_state;
    while (state->chunks.empty() && !state->ended) {
        // Replaces the completer of an earlier call, so only one next() may wait at a time.
        state->wake.emplace();
        const SharedFuture<> woken = state->wake->future();
        co_await woken;
    }
    if (!state->chunks.empty()) {
        QByteArray chunk = std::move(state->chunks.front());
        state->chunks.pop_front();
        co_return chunk;
    }
    // Reached only with an empty queue, so chunks received before a failure are still read. The
    // end state stays set: further calls give the same failure or none again.
    if (state->error)
        std::rethrow_exception(state->error);
    co_return std::nullopt;
}

std::function<void()> AssistantStreamReader::stopper(std::exception_ptr error) const
{
    return [body = std::weak_ptr<AssistantByteStream>(m_body),
               weak = std::weak_ptr<State>(m_state), error] {
        if (const auto open = body.lock())
            open->cancel();
        // cancel() delivers no end, so the state is ended here by hand and a waiting next() is
        // woken to see it. Buffered chunks are dropped so that the error is met at once. A stream
        // that had already ended keeps its own outcome: after a clean end next() gives none, not
        // `error`.
        if (const auto s = weak.lock()) {
            s->chunks.clear();
            if (!s->ended) {
                s->ended = true;
                s->error = error;
            }
            s->wakeReader();
        }
    };
}

Task<AssistantStreamHead> openAssistantStream(
    HttpClient& client, HttpRequest request, AssistantStreamOpened onOpened)
{
    auto stream = std::make_shared<HttpAssistantByteStream>();
    Completer<HttpResponse> head;
    const SharedFuture<HttpResponse> answered = head.future();
    spawn(runAssistantStream(&client, std::move(request), stream, head));
    if (onOpened)
        onOpened(stream);
    HttpResponse response;
    try {
        response = co_await answered;
    } catch (...) {
        // onOpened may have handed out another reference to the stream, so it is cancelled
        // explicitly instead of relying on its destruction.
        stream->cancel();
        throw;
    }
    const QByteArray contentType = response.header("content-type");
    co_return AssistantStreamHead { response.status,
        response.hasHeader("content-type") ? mimeTypeOf(contentType) : std::nullopt,
        std::move(stream) };
}

} // namespace pelican
