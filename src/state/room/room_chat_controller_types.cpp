/*
 * Maps protocol-level values to what the room screens use: a terminal receipt to a room's end
 * state, an error kind to Chinese user text, a principal to its tail, and a prefix to a client
 * request id. The functions do not call each other and share no state.
 */
#include "state/room/room_chat_controller_types.h"

#include "protocol/im/im_governance_results.h"
#include "protocol/im/staff_principal.h"

#include "core/clock.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace pelican {

RoomTerminalState RoomTerminalState::fromReceipt(const ImTerminalReceipt& receipt)
{
    RoomTerminalState state;
    state.kind = receipt.kind;
    state.terminalEventId = receipt.terminalEventId;
    state.actor = receipt.actor;
    state.membershipEpoch = receipt.membershipEpoch;
    state.occurredAt = receipt.occurredAt;
    state.leaveSeq = receipt.leaveSeq;
    // Only the presence of an ack time is kept, so states from receipts acked at different moments
    // can still compare equal.
    state.acknowledged = receipt.ackedAt.has_value();
    return state;
}

QString roomErrorText(ImErrorKind kind)
{
    switch (kind) {
    case ImErrorKind::SessionInvalid:
        return u"登录已失效，请重新登录"_s;
    case ImErrorKind::NotMember:
        return u"你已不在这个房间"_s;
    case ImErrorKind::CapabilityDenied:
        return u"当前账号无权执行此操作"_s;
    case ImErrorKind::AuthUnavailable:
        return u"服务暂时不可用，稍后再试"_s;
    case ImErrorKind::RateLimited:
        return u"连接太频繁了，稍后再试"_s;
    case ImErrorKind::NotFound:
        return u"房间不存在或已关闭"_s;
    case ImErrorKind::Network:
        return u"网络不可用，请检查网络"_s;
    case ImErrorKind::MessageNotRecallable:
        return u"该消息不支持撤回"_s;
    case ImErrorKind::RoomUnavailable:
        return u"会话不可用，无法完成操作"_s;
    // RoomDisbanded, among others, has no case and gets this loading text.
    default:
        return u"消息加载失败，可重试"_s;
    }
}

QString principalTail(const std::optional<QString>& principal)
{
    return principal ? principalTextAfterKind(*principal) : QString();
}

QString mintRoomRequestId(const QString& prefix)
{
    // bounded(9999) yields 0 to 9998 without padding, so the last part has one to four digits.
    return prefix + QString::number(clock().nowMicros()) + QStringLiteral("-")
        + QString::number(QRandomGenerator::system()->bounded(9999));
}

} // namespace pelican
