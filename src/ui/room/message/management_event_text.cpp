/*
 * Turns a group management event into the Chinese text shown for it, without keeping any state.
 * The sentence is built in two stages: names, the target list and whether the viewer is involved
 * are worked out first, then the event type picks the wording that joins them. Some wordings put
 * the viewer's "你" in place of the actor, others keep the actor's name. A type that matches no
 * branch still yields a general sentence, so the result is not empty.
 */
#include "ui/room/message/management_event_text.h"

#include <QStringList>

namespace pelican {

QString managementEventSnapshotName(const QString& displayNameSnapshot, const QString& principal)
{
    const QString trimmed = displayNameSnapshot.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    // The first colon splits: "user:42" gives "42" and "a:b:c" gives "b:c". "user:" stays whole,
    // because cutting it would leave an empty name.
    const qsizetype colon = principal.indexOf(u':');
    if (colon >= 0 && colon < principal.size() - 1)
        return principal.mid(colon + 1);
    return principal;
}

QString managementEventText(
    const ImManagementEvent& event, bool expanded, const std::optional<QString>& myPrincipal)
{
    const QString actor = managementEventSnapshotName(event.actor.displayNameSnapshot, event.actor.principal);
    // Without a known principal nobody counts as "me", and the actor is named like anyone else.
    const bool actorIsMe = myPrincipal && event.actor.principal == *myPrincipal;
    const QString subject = actorIsMe ? QStringLiteral("你") : actor;

    QStringList names;
    bool meTargeted = false;
    for (const auto& target : event.targets) {
        // Checked before the two-name cut, so the viewer is recognised even as the third or a
        // later target of a collapsed sentence.
        if (myPrincipal && target.principal == *myPrincipal)
            meTargeted = true;
        if (expanded || names.size() < 2)
            names.append(managementEventSnapshotName(target.displayNameSnapshot, target.principal));
    }
    const QString joined = names.join(QStringLiteral("、"));
    QString list = joined;
    // The event's own count is used, not the length of its target list: names A and B with a count
    // of 5 give "A、B等 5 人". Expanded text never gets this suffix.
    if (!expanded && names.size() < event.targetCount)
        list += QStringLiteral("等 ") + QString::number(event.targetCount) + QStringLiteral(" 人");

    const QString& type = event.eventType;
    if (type == u"member_added")
        return subject + QStringLiteral("邀请") + list + QStringLiteral("加入群聊");
    if (type == u"member_removed") {
        // A removed viewer is told about themselves alone; the other targets are left out.
        if (meTargeted)
            return QStringLiteral("你已被") + actor + QStringLiteral("移出群聊");
        return actor + QStringLiteral("将") + list + QStringLiteral("移出群聊");
    }
    if (type == u"member_promoted")
        return actor + QStringLiteral("将") + list + QStringLiteral("设为群管理员");
    if (type == u"member_demoted")
        return actor + QStringLiteral("取消了") + list + QStringLiteral("的群管理员身份");
    if (type == u"member_left")
        return actorIsMe ? QStringLiteral("你已退出群聊") : actor + QStringLiteral("退出了群聊");
    if (type == u"owner_transferred")
        return actor + QStringLiteral("将群主转让给") + list;
    // A rename without a title change falls through to the general sentence at the end.
    if (type == u"room_renamed" && event.roomTitleChange)
        return actor + QStringLiteral("将群聊名称修改为“") + event.roomTitleChange->title + QStringLiteral("”");
    if (type == u"room_disbanded")
        return actor + QStringLiteral("解散了群聊");
    if (type == u"room_announcement_updated")
        return subject + QStringLiteral("更新了群公告");
    if (type == u"room_announcement_deleted")
        return subject + QStringLiteral("删除了群公告");
    if (type == u"agent_added")
        return actor + QStringLiteral("添加了 Agent ") + list;
    if (type == u"agent_removed")
        return actor + QStringLiteral("移除了 Agent ") + list;
    if (type == u"agent_provision_create") {
        if (event.targets.empty())
            return subject + QStringLiteral("为本群开通 Agent");
        // Takes the bare names, so the "等 N 人" suffix stays out of the brackets.
        return subject + QStringLiteral("为本群开通 Agent（模板：") + joined + QStringLiteral("）");
    }
    if (type == u"agent_provision_bind")
        return subject + QStringLiteral("为本群绑定已有 Agent");
    return QStringLiteral("群聊信息已更新");
}

std::optional<QString> managementEventSecondaryText(const ImManagementEvent& event)
{
    if (event.eventType == u"member_added" && event.historyVisibleCount == 100)
        return QStringLiteral("新成员入群可查看最近100条聊天记录");
    return std::nullopt;
}

bool managementEventCanExpand(const ImManagementEvent& event)
{
    // Two targets already fit the collapsed sentence, so three is the first count with something
    // to unfold.
    return event.targetCount > 2;
}

} // namespace pelican
