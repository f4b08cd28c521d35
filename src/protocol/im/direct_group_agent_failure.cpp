/*
 * Sorts the errors from adding an agent to a new group into clear refusals and open outcomes, and
 * picks the text for the user. Both functions look for an ImApiException by its runtime type. They
 * work independently: the text depends on the kind alone and ignores whether the error is
 * retriable.
 */
#include "protocol/im/direct_group_agent_failure.h"

#include "protocol/im/im_api_exception.h"

using namespace Qt::StringLiterals;

namespace pelican {

bool isExplicitDirectGroupAgentFailure(const std::exception& error)
{
    const auto* im = dynamic_cast<const ImApiException*>(&error);
    return im && !im->isRetriable() && im->kind() != ImErrorKind::Unknown;
}

QString directGroupAgentFailureText(const std::exception& error)
{
    // The pointer form of dynamic_cast gives null for another type instead of throwing; the text
    // then leaves the result open.
    const auto* im = dynamic_cast<const ImApiException*>(&error);
    if (!im)
        return u"群聊已创建，Agent 添加结果待确认"_s;
    switch (im->kind()) {
    case ImErrorKind::CapabilityDenied:
        return u"群聊已创建，但当前账号无权添加 Agent"_s;
    case ImErrorKind::NotFound:
        return u"群聊已创建，但该 Agent 已不可用"_s;
    case ImErrorKind::Conflict:
        return u"群聊已创建，Agent 成员状态已变化，请在群信息中确认"_s;
    case ImErrorKind::RequestPayloadConflict:
        return u"群聊已创建，Agent 重试信息已失效"_s;
    case ImErrorKind::StaleState:
        return u"群聊已创建，群成员状态已变化，请刷新后重试"_s;
    case ImErrorKind::SessionInvalid:
        return u"群聊已创建，登录已失效，请重新登录后添加 Agent"_s;
    case ImErrorKind::BadRequest:
        return u"群聊已创建，Agent 添加请求无效"_s;
    // Also takes ImErrorKind::Unknown, so this text can appear for an error that the function
    // above does not count as explicit.
    default:
        return u"群聊已创建，Agent 添加失败，可在群信息中重试"_s;
    }
}

} // namespace pelican
