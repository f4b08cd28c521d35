/*
 * Submits forwards from one source room and turns each result into an outcome with user text. A
 * submit checks that the session is open and enough messages are chosen, picks the request id to
 * reuse or mint, awaits the client, and then either classifies the failure or drops the id and
 * starts the success callback. A shared life block tells a resumed submit whether the session was
 * closed or destroyed while it waited.
 */
#include "state/room/room_forward_session.h"

#include "core/errors.h"
#include "core/spawn.h"
#include "log/log.h"
#include "net/im/im_forward_api.h"
#include "protocol/im/im_api_exception.h"

#include <QRandomGenerator>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

const QString kKeptSelection = u"已保留当前选择和目标会话。"_s;

qsizetype minimumIds(RoomForwardKind kind)
{
    // A bundle needs two messages; the other kinds need one, which also guarantees that
    // ids.front() exists for a single forward.
    return kind == RoomForwardKind::Bundle ? 2 : 1;
}

} // namespace

QString roomForwardKindName(RoomForwardKind kind)
{
    switch (kind) {
    case RoomForwardKind::Single: return u"single"_s;
    case RoomForwardKind::Separate: return u"separate"_s;
    case RoomForwardKind::Bundle: return u"bundle"_s;
    }
    return {};
}

QString roomForwardRequestId(QRandomGenerator& random)
{
    QString id = u"mobile-forward-"_s;
    // Each byte is padded to two digits, so 10 becomes "0a" and the id's length is constant.
    for (int i = 0; i < 16; ++i)
        id += QStringLiteral("%1").arg(random.bounded(256), 2, 16, QChar(u'0'));
    return id;
}

RoomForwardSession::RoomForwardSession(
    std::shared_ptr<ImForwardApi> client, QString sourceRoomId, InvalidItems onInvalidItems, Succeeded onSucceeded)
    : m_client(std::move(client))
    , m_sourceRoomId(std::move(sourceRoomId))
    , m_onInvalidItems(std::move(onInvalidItems))
    , m_onSucceeded(std::move(onSucceeded))
{
}

RoomForwardSession::~RoomForwardSession()
{
    // A submit still waiting holds its own reference to this block and reads the flag when it
    // resumes.
    m_life->closed = true;
}

void RoomForwardSession::reset()
{
    m_requestId.reset();
    m_requestKey.reset();
}

void RoomForwardSession::close()
{
    // Nothing sets the flag back to false, so every later submit gets the closed outcome; reset
    // alone leaves the session usable.
    m_life->closed = true;
    reset();
}

RoomForwardOutcome RoomForwardSession::successOutcome()
{
    RoomForwardOutcome o;
    o.success = true;
    return o;
}

RoomForwardOutcome RoomForwardSession::closedOutcome()
{
    return { false, u"会话已切换，请重新选择"_s, {}, {}, false };
}

RoomForwardOutcome RoomForwardSession::tooFewOutcome()
{
    return { false, u"可转发的消息不足"_s, u"请退出多选后重新选择。"_s, {}, false };
}

RoomForwardOutcome RoomForwardSession::unexpectedOutcome()
{
    return { false, u"转发失败，请重试"_s, kKeptSelection, {}, false };
}

Task<RoomForwardOutcome> RoomForwardSession::submit(RoomForwardKind kind, std::vector<qint64> ids, QString targetRoomId)
{
    if (m_life->closed)
        co_return closedOutcome();
    if (qsizetype(ids.size()) < minimumIds(kind))
        co_return tooFewOutcome();
    QStringList parts;
    for (qint64 id : ids)
        parts << QString::number(id);
    // The ids are joined in the given order, so 5,7 and 7,5 are different forwards with different
    // request ids. For example, a bundle of 5 and 7 to room R has the key "bundle|R|5,7".
    const QString key = roomForwardKindName(kind) + u'|' + targetRoomId + u'|' + parts.join(u',');
    if (!m_requestId || m_requestKey != key) {
        m_requestKey = key;
        m_requestId = roomForwardRequestId(*QRandomGenerator::system());
    }
    // A copy is needed because another submit may replace the member during the await, and the
    // session itself may be gone.
    const QString requestId = *m_requestId;
    // The session may be destroyed while the call runs: only the life block is touched after.
    const auto life = m_life;
    // This reference keeps the client alive for the whole call even if the session is destroyed.
    auto client = m_client;
    const QString source = m_sourceRoomId;
    std::optional<RoomForwardOutcome> failure;
    try {
        switch (kind) {
        case RoomForwardKind::Bundle: co_await client->forwardBundle(source, ids, targetRoomId, requestId); break;
        case RoomForwardKind::Separate: co_await client->forwardBatch(source, ids, targetRoomId, requestId); break;
        case RoomForwardKind::Single: co_await client->forwardMessage(source, ids.front(), targetRoomId, requestId); break;
        }
    } catch (const ImApiException& e) {
        // The flag is tested first because classifyFailure uses members and the invalid-items
        // callback, which are off limits once the session is closed.
        failure = life->closed ? closedOutcome() : classifyFailure(e, ids, kind);
    } catch (...) {
        if (!life->closed)
            Log::w(u"im"_s, u"forward failed: "_s + currentExceptionTypeName());
        failure = life->closed ? closedOutcome() : unexpectedOutcome();
    }
    if (failure)
        co_return *failure;
    if (!life->closed) {
        // A submit with another key may have stored its own id meanwhile; clearing that one would
        // cost its retries their idempotence.
        if (m_requestId == requestId)
            reset();
        // The callback runs in its own task, so the caller gets the success outcome without
        // waiting for the refresh.
        spawn(notifySucceeded(m_onSucceeded));
    }
    co_return successOutcome();
}

Task<> RoomForwardSession::notifySucceeded(Succeeded callback)
{
    if (!callback)
        co_return;
    try {
        co_await callback();
    } catch (...) {
        // The forward has already succeeded here, so a failing refresh is logged and does not
        // change the outcome.
        Log::w(u"im"_s, u"forward list refresh failed: "_s + currentExceptionTypeName());
    }
}

RoomForwardOutcome RoomForwardSession::classifyFailure(
    const ImApiException& e, const std::vector<qint64>& ids, RoomForwardKind kind)
{
    // Invalid items take precedence over the error code and kind, since they let the user drop
    // just those messages.
    const auto& items = e.invalidItems();
    if (!items.empty()) {
        if (m_onInvalidItems)
            m_onInvalidItems(items);
        const qsizetype valid = qsizetype(ids.size()) - qsizetype(items.size());
        RoomForwardOutcome o { false, u"部分消息不可转发"_s, kKeptSelection, {}, false };
        // Dropping is offered only if the rest can still be sent: with 3 ids and 2 invalid, 1
        // remains, enough for separate forwards but below the bundle minimum of 2.
        o.canDropInvalid = kind != RoomForwardKind::Single && valid >= minimumIds(kind);
        for (const auto& item : items)
            o.invalidMessageIds << QString::number(item.sourceMsgId);
        return o;
    }
    QString title;
    // The server's code is tried before the broader kind; a missing code becomes empty text,
    // matches none of these and falls through to the switch.
    const QString code = e.code().value_or(QString());
    if (code == u"too_large"_s)
        title = u"选择的消息内容过大，请减少条数后重试"_s;
    else if (code == u"rate_limited"_s)
        title = u"操作过于频繁，请稍后再试"_s;
    else if (code == u"target_unavailable"_s)
        title = u"目标会话暂时不可用"_s;
    else {
        switch (e.kind()) {
        case ImErrorKind::RateLimited: title = u"操作过于频繁，请稍后再试"_s; break;
        case ImErrorKind::Conflict: title = u"这次转发的内容已变化，请重新选择"_s; break;
        case ImErrorKind::NotMember: title = u"你不在目标会话中"_s; break;
        case ImErrorKind::NotFound: title = u"消息不可转发"_s; break;
        case ImErrorKind::Network: title = u"网络不可用，请重试"_s; break;
        case ImErrorKind::SessionInvalid: title = u"登录已失效，请重新登录"_s; break;
        default: title = u"转发失败，请重试"_s; break;
        }
    }
    return { false, title, kKeptSelection, {}, false };
}

} // namespace pelican
