/*
 * Plays back scripted replies in place of the network and records the calls made. The get,
 * postJson and putStream methods log a Call, take the next reply for its kind and pass it to
 * answer(), which throws or waits on a shared Pending entry. That entry can be ended by the reply,
 * the abort hook, a cancel listener or failPending(). Calls are addressed by index because m_calls
 * may reallocate while a coroutine is suspended.
 */
#include "media/upload/vod_scripted_transport.h"

#include "core/errors.h"
#include "media/upload/im_upload_cancel_token.h"
#include "media/upload/vod_upload_exception.h"

using namespace Qt::StringLiterals;

namespace pelican::test {

ScriptedVodTransport::~ScriptedVodTransport() { failPending(); }

void ScriptedVodTransport::script(const QString& kind, std::vector<Reply> replies)
{
    // Replaces whatever was left from an earlier script for this kind.
    m_script[kind] = std::deque<Reply>(replies.begin(), replies.end());
}

int ScriptedVodTransport::count(const QString& kind) const { return int(callsOf(kind).size()); }

std::vector<ScriptedVodTransport::Call> ScriptedVodTransport::callsOf(const QString& kind) const
{
    std::vector<Call> out;
    for (const Call& c : m_calls) {
        if (c.kind == kind)
            out.push_back(c);
    }
    return out;
}

void ScriptedVodTransport::failPending()
{
    // Moved out first, so a coroutine that resumes during fail() can start a new request without
    // disturbing this loop. Finished requests are in the list too, since answer() does not take
    // its entry out.
    auto pending = std::move(m_pending);
    m_pending.clear();
    for (const auto& p : pending) {
        if (p->removeCancel)
            p->removeCancel();
        p->done.fail(std::make_exception_ptr(
            VodUploadException(u"vod_request_aborted"_s, u"control"_s, false)));
    }
}

ScriptedVodTransport::Reply ScriptedVodTransport::next(const QString& kind)
{
    // Indexing creates an empty queue for a kind that was never scripted, which then answers 599
    // instead of crashing.
    auto& queue = m_script[kind];
    if (queue.empty())
        return Reply::answer(599, u"unscripted"_s);
    Reply reply = queue.front();
    // The last reply stays in the queue: a script of A, B plays A, B, B and so on.
    if (queue.size() > 1)
        queue.pop_front();
    return reply;
}

QString ScriptedVodTransport::kindOf(const QUrl& uri)
{
    const QString query = uri.query();
    if (query.contains(u"Action=ApplyUploadUGC"_s))
        return u"apply"_s;
    if (query.contains(u"Action=CommitUploadUGC"_s))
        return u"commit"_s;
    // The fallback: a URL with neither action counts as a sign request.
    return u"sign"_s;
}

Task<VodHttpAnswer> ScriptedVodTransport::answer(size_t callIndex, Reply reply,
    VodAbortHook onOpen, QString stage, bool ambiguous, std::shared_ptr<ImUploadCancelToken> cancelToken)
{
    if (reply.onRequest)
        reply.onRequest();
    // Thrown before onOpen, so the caller gets no abort function for a connection that never
    // existed.
    if (reply.kind == Kind::NotEstablished)
        throw VodRequestNotEstablished();
    if (reply.kind == Kind::Broken)
        throw FormatError(u"connection reset"_s);
    auto pending = std::make_shared<Pending>();
    m_pending.push_back(pending);
    onOpen([this, callIndex, pending, stage, ambiguous] {
        // An abort after the end changes nothing, so the aborted flag marks just the calls that
        // were cut short.
        if (pending->done.isCompleted())
            return;
        m_calls[callIndex].aborted = true;
        pending->done.fail(std::make_exception_ptr(
            VodUploadException(u"vod_request_aborted"_s, stage, ambiguous)));
    });
    // A Hang reply skips this block and stays pending until an abort, a cancel or failPending()
    // ends it.
    if (reply.kind == Kind::Answer) {
        const VodHttpAnswer value { reply.status, reply.body };
        if (reply.delayMs <= 0)
            pending->done.complete(value);
        else
            pending->timer.start(reply.delayMs, [pending, value] { pending->done.complete(value); });
    }
    // A cancel aborts a PUT at once, as the real transport's listener does.
    if (cancelToken) {
        pending->removeCancel = cancelToken->addListener([pending] {
            pending->done.fail(std::make_exception_ptr(VodUploadException::cancelled()));
        });
    }
    const SharedFuture<VodHttpAnswer> result = pending->done.future();
    try {
        VodHttpAnswer out = co_await result;
        // The slot is emptied as its remover is called, so failPending() finds nothing left to
        // remove for a finished request.
        if (pending->removeCancel)
            std::exchange(pending->removeCancel, {})();
        co_return out;
    } catch (...) {
        if (pending->removeCancel)
            std::exchange(pending->removeCancel, {})();
        throw;
    }
}

Task<VodHttpAnswer> ScriptedVodTransport::get(QUrl uri, VodAbortHook onOpen)
{
    const QString kind = kindOf(uri);
    // This method is not a coroutine, so the call is logged and its reply taken at the moment of
    // calling, even if the task is awaited later.
    m_calls.push_back(Call { kind, u"GET"_s, uri, {}, {}, {}, {}, 0, clock().nowMillis(), false });
    return answer(m_calls.size() - 1, next(kind), std::move(onOpen), u"control"_s, false);
}

Task<VodHttpAnswer> ScriptedVodTransport::postJson(QUrl uri, QByteArray body, VodAbortHook onOpen)
{
    const QString kind = kindOf(uri);
    m_calls.push_back(Call { kind, u"POST"_s, uri, body, {}, {}, {}, 0, clock().nowMillis(), false });
    return answer(m_calls.size() - 1, next(kind), std::move(onOpen), u"control"_s, false);
}

Task<int> ScriptedVodTransport::putStream(VodPutRequest request, VodAbortHook onOpen)
{
    m_calls.push_back(Call { u"put"_s, u"PUT"_s, request.uri, {}, request.contentType,
        request.authorization, request.securityToken, request.bytes, clock().nowMillis(), false });
    const size_t index = m_calls.size() - 1;
    Reply reply = next(u"put"_s);
    // For an Answer, onRequest runs before the body is opened, so a script can change the file
    // first. It is emptied here so that answer() does not run it again.
    if (reply.kind == Kind::Answer) {
        // The whole body goes out before the answer, as on the wire.
        if (reply.onRequest)
            std::exchange(reply.onRequest, {})();
        auto body = request.openBody();
        for (QByteArray chunk = body->next(); !chunk.isEmpty(); chunk = body->next())
            m_calls[index].body += chunk;
    }
    auto task = answer(index, std::move(reply), std::move(onOpen), u"put"_s, true, request.cancelToken);
    const VodHttpAnswer out = co_await std::move(task);
    co_return out.status;
}

} // namespace pelican::test
