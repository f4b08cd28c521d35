/*
 * Checks the rules that decide whether a direct chat between two staff members can serve as the
 * source for a group, along with the messages for a failed agent addition and the tone of a
 * notice. activeHumanDirectPeer picks the other person from the member list;
 * activeStaffDirectGroupSource combines that peer with the room, the name lookup and the avatars.
 * The helpers sourceMember and sourceRoom supply valid defaults, so each case changes only what it
 * is about.
 */
#include "core/json_object.h"
#include "protocol/im/staff_direct_group_source.h"

#include "core/json.h"
#include "protocol/im/direct_group_agent_failure.h"
#include "protocol/im/im_api_exception.h"
#include "protocol/im/im_member.h"
#include "protocol/im/im_room_summary.h"
#include "protocol/im/notice_status_tone.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

TEST(StaffPrincipalTest, CanonicalStaffPrincipals)
{
    // The number must fit in a signed 64-bit integer, so 9223372036854775807 passes and the next
    // value fails. The 20-digit row guards against overflow wrapping round to an accepted value.
    // Signs, leading zeros, surrounding spaces and non-ASCII digits such as "١" are refused, so
    // each staff id has a single spelling and can be compared as text.
    struct Case {
        QString text;
        bool canonical;
    } const cases[] = {
        { u"staff:1"_s, true },
        { u"staff:9223372036854775807"_s, true },
        { u"staff:9223372036854775808"_s, false },
        { u"staff:10000000000000000000"_s, false },
        { u"staff:999999999999999999"_s, true },
        { u"staff:0"_s, false },
        { u"staff:01"_s, false },
        { u" staff:1"_s, false },
        { u"staff:1 "_s, false },
        { u"staff:-1"_s, false },
        { u"staff:+1"_s, false },
        { u"staff:"_s, false },
        { u"staff:1a"_s, false },
        { u"staff:١"_s, false },
        { u"Staff:1"_s, false },
        { u"agent:1"_s, false },
        { QString(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCanonicalStaffPrincipal(c.text), c.canonical) << c.text.toStdString();
}

// status is a Json value so that a case can pass the string "0" as well as a number. The role is
// "team" for every member, even "agent:bot", so a test that rejects an agent peer proves that the
// principal is examined and not just the role.
ImMember sourceMember(const char* principal, Json status = 0, const char* name = "", const char* avatar = nullptr)
{
    Json j = { { "principal", principal }, { "role", "team" }, { "status", std::move(status) },
        { "display_name_snapshot", name } };
    // A null avatar leaves the key out altogether, which lets a test reach the fallback to the
    // room's avatar.
    if (avatar)
        j["avatar_url"] = avatar;
    return ImMember::fromJson(j);
}

ImRoomSummary sourceRoom(std::optional<QString> peer = std::nullopt)
{
    ImRoomSummary room;
    room.roomId = u"d1"_s;
    room.roomType = u"direct"_s;
    room.scene = u"chat"_s;
    room.phase = u"active"_s;
    room.directPeerPrincipal = std::move(peer);
    room.directPeerAvatarUrl = u"https://a/room.png"_s;
    return room;
}

// Inactive members are dropped before counting, so two active staff plus one who left still give a
// peer. An active outsider is not ignored: any other active member has to be a staff principal,
// and there must be exactly one.
TEST(StaffDirectGroupSourceTest, ActivePeerNeedsTheUserAndExactlyOneOtherActiveStaffMember)
{
    const QString me = u"staff:1"_s;
    struct Case {
        const char* what;
        std::vector<ImMember> members;
        std::optional<QString> peer;
    } const cases[] = {
        { "two active staff", { sourceMember("staff:1"), sourceMember("staff:2") }, u"staff:2"_s },
        { "a left member is ignored", { sourceMember("staff:1"), sourceMember("staff:2"), sourceMember("staff:3", 1) },
            u"staff:2"_s },
        { "a non-integer status is not active", { sourceMember("staff:1"), sourceMember("staff:2", "0") }, std::nullopt },
        { "the user is not active", { sourceMember("staff:1", 1), sourceMember("staff:2") }, std::nullopt },
        { "two others", { sourceMember("staff:1"), sourceMember("staff:2"), sourceMember("staff:3") }, std::nullopt },
        { "an agent peer", { sourceMember("staff:1"), sourceMember("agent:bot") }, std::nullopt },
        { "an external peer", { sourceMember("staff:1"), sourceMember("ext:9") }, std::nullopt },
        { "alone", { sourceMember("staff:1") }, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(activeHumanDirectPeer(c.members, me), c.peer) << c.what;
}

TEST(StaffDirectGroupSourceTest, SourceOfAnActiveStaffDirectChat)
{
    const std::vector<ImMember> members { sourceMember("staff:1", 0, "我"), sourceMember("staff:2", 0, " 王芳 ") };
    // This lookup returns its fallback unchanged, so the name in the result shows what was offered
    // as the fallback: the member's own display name.
    const DirectPeerNameLookup noName = [](const QString&, const QString& fallback) { return fallback; };

    // The room's peer is written with spaces around it and still matches staff:2, so it is trimmed
    // before the comparison.
    const auto source = activeStaffDirectGroupSource(members, u"staff:1"_s, noName, sourceRoom(u" staff:2 "_s));
    ASSERT_TRUE(source);
    // Neither member has an avatar, so the room's picture is used; below, the member's own picture
    // takes precedence over it.
    EXPECT_EQ(*source,
        (StaffDirectGroupSource { u"d1"_s, u"direct"_s, u"chat"_s, u"active"_s, u"staff:2"_s, u"王芳"_s,
            u"https://a/room.png"_s }));

    const DirectPeerNameLookup directory = [](const QString&, const QString&) { return u" 王芳（面料） "_s; };
    const std::vector<ImMember> withAvatar { sourceMember("staff:1"), sourceMember("staff:2", 0, "", "https://a/m.png") };
    const auto named = activeStaffDirectGroupSource(withAvatar, u"staff:1"_s, directory, sourceRoom());
    ASSERT_TRUE(named);
    EXPECT_EQ(named->peerName, u"王芳（面料）"_s);
    EXPECT_EQ(named->peerAvatarUrl, u"https://a/m.png"_s);
    const DirectPeerNameLookup blank = [](const QString&, const QString&) { return u" "_s; };
    // A blank lookup result falls back to the principal and not to the member's name, although 王芳
    // is present in the list.
    EXPECT_EQ(activeStaffDirectGroupSource(members, u"staff:1"_s, blank, sourceRoom())->peerName, u"staff:2"_s);

    auto group = sourceRoom();
    group.roomType = u"group"_s;
    auto ended = sourceRoom();
    ended.phase = u"archived"_s;
    // A room peer that contradicts the member list blocks the source, whereas a room without a
    // peer, as above, does not.
    EXPECT_FALSE(activeStaffDirectGroupSource(members, u"staff:1"_s, noName, sourceRoom(u"staff:3"_s)))
        << "the room list names another peer";
    // "staff:01" fails because it is not canonical; "staff:9" is canonical but not in the list.
    // Either way the result is empty.
    EXPECT_FALSE(activeStaffDirectGroupSource(members, u"staff:01"_s, noName, sourceRoom()));
    EXPECT_FALSE(activeStaffDirectGroupSource(members, u"staff:9"_s, noName, sourceRoom())) << "the user is no member";
    EXPECT_FALSE(activeStaffDirectGroupSource(members, u"staff:1"_s, noName, group));
    EXPECT_FALSE(activeStaffDirectGroupSource(members, u"staff:1"_s, noName, ended));

    // sameAuthorityAs ignores the peer's name and avatar, so a renamed peer does not invalidate a
    // source already held. A changed phase does.
    auto renamed = *source;
    renamed.peerName = u"别名"_s;
    renamed.peerAvatarUrl.reset();
    EXPECT_TRUE(source->sameAuthorityAs(renamed));
    renamed.phase = u"disbanded"_s;
    EXPECT_FALSE(source->sameAuthorityAs(renamed));
}

TEST(DirectGroupAgentFailureTest, TextsAndExplicitness)
{
    struct Case {
        ImErrorKind kind;
        QString text;
        bool explicitFailure;
    } const cases[] = {
        { ImErrorKind::CapabilityDenied, u"群聊已创建，但当前账号无权添加 Agent"_s, true },
        { ImErrorKind::NotFound, u"群聊已创建，但该 Agent 已不可用"_s, true },
        { ImErrorKind::Conflict, u"群聊已创建，Agent 成员状态已变化，请在群信息中确认"_s, true },
        { ImErrorKind::RequestPayloadConflict, u"群聊已创建，Agent 重试信息已失效"_s, true },
        { ImErrorKind::StaleState, u"群聊已创建，群成员状态已变化，请刷新后重试"_s, true },
        { ImErrorKind::SessionInvalid, u"群聊已创建，登录已失效，请重新登录后添加 Agent"_s, true },
        { ImErrorKind::BadRequest, u"群聊已创建，Agent 添加请求无效"_s, true },
        { ImErrorKind::NotMember, u"群聊已创建，Agent 添加失败，可在群信息中重试"_s, true },
        { ImErrorKind::Network, u"群聊已创建，Agent 添加失败，可在群信息中重试"_s, false },
        { ImErrorKind::Server, u"群聊已创建，Agent 添加失败，可在群信息中重试"_s, false },
        { ImErrorKind::Unknown, u"群聊已创建，Agent 添加失败，可在群信息中重试"_s, false },
    };
    for (const auto& c : cases) {
        const ImApiException e(c.kind);
        EXPECT_EQ(directGroupAgentFailureText(e), c.text) << toString(c.kind).toStdString();
        EXPECT_EQ(isExplicitDirectGroupAgentFailure(e), c.explicitFailure) << toString(c.kind).toStdString();
    }
    // An exception that is not an ImApiException has no kind to judge by, so the text says the
    // result is still to be confirmed and the failure is not explicit.
    const std::runtime_error other("boom");
    EXPECT_EQ(directGroupAgentFailureText(other), u"群聊已创建，Agent 添加结果待确认"_s);
    EXPECT_FALSE(isExplicitDirectGroupAgentFailure(other));
}

TEST(NoticeStatusToneTest, StatusToneThenToneThenKnownSource)
{
    using T = ImNoticeTone;
    // The surrounding spaces are deliberate input: the source is trimmed before it is looked up.
    const std::optional<QString> minutes = u" 奥贝笔录 "_s;
    // The third argument outranks the second, and the second outranks the default of the source.
    // Only with both absent does a known source give Meeting; an unknown or missing source then
    // ends at Info.
    EXPECT_EQ(resolveNoticeStatusTone(minutes, T::Danger, T::Success), T::Success);
    EXPECT_EQ(resolveNoticeStatusTone(minutes, T::Danger), T::Danger);
    EXPECT_EQ(resolveNoticeStatusTone(minutes, std::nullopt), T::Meeting);
    EXPECT_EQ(resolveNoticeStatusTone(u"别的"_s, std::nullopt), T::Info);
    EXPECT_EQ(resolveNoticeStatusTone(std::nullopt, std::nullopt), T::Info);
    const auto known = systemNoticeSourceDefault(minutes);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->icon, u"graphic_eq"_s);
    EXPECT_EQ(known->actionLabel, u"查看纪要"_s);
}

} // namespace
} // namespace pelican
