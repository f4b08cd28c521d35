/*
 * Checks the Chinese sentences that room management events turn into, plus the helpers around
 * them. The two builders at the top make events with a fixed actor, and the tests vary the type,
 * targets, count and viewer and compare the exact text. The viewer matters because some sentences
 * say "你" when the viewer is the actor or the removed member. Collapsing, name fallback and the
 * second line about visible history are checked separately.
 */
#include "ui/room/message/management_event_text.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

ImManagementEventTarget target(QString principal, QString name = {})
{
    return { std::move(principal), std::move(name), 1 };
}

// A negative count means "as many as the targets given", while 0 or more is taken literally, so a
// test can claim more people than it lists. The size is read before the targets are moved into the
// event; after the move it would no longer be reliable.
ImManagementEvent event(QString type, std::vector<ImManagementEventTarget> targets = {}, qint64 count = -1)
{
    ImManagementEvent e;
    e.eventId = QStringLiteral("me-1");
    e.eventType = std::move(type);
    e.actor = { QStringLiteral("staff:1"), QStringLiteral("王芳") };
    e.targetCount = count >= 0 ? count : qint64(targets.size());
    e.targets = std::move(targets);
    return e;
}

// The same principal as the actor set in event(), so this viewer looks at their own action. kOther
// matches neither the actor nor a target in these tests, which gives the third-person wording.
const std::optional<QString> kMe = QStringLiteral("staff:1");
const std::optional<QString> kOther = QStringLiteral("staff:9");

TEST(ManagementEventTextTest, EverySentence)
{
    const std::vector<ImManagementEventTarget> two { target(u"staff:2"_s, u"李雷"_s), target(u"staff:3"_s, u"韩梅梅"_s) };
    ImManagementEvent renamed = event(u"room_renamed"_s);
    renamed.roomTitleChange = ImRoomTitleChange { QStringLiteral("面料群") };
    struct Case {
        ImManagementEvent event;
        std::optional<QString> me;
        QString text;
    };
    // Being the actor does not always give "你": adding, leaving, announcement and provisioning
    // sentences switch, while promotion, transfer, rename and disband keep the name. A removed
    // viewer gets a passive sentence that leaves out the other targets. Provisioning three
    // templates names just the first two, and a rename without a title change reads the same as an
    // unknown type.
    const std::vector<Case> cases {
        { event(u"member_added"_s, two), kMe, u"你邀请李雷、韩梅梅加入群聊"_s },
        { event(u"member_added"_s, two), kOther, u"王芳邀请李雷、韩梅梅加入群聊"_s },
        { event(u"member_removed"_s, two), kOther, u"王芳将李雷、韩梅梅移出群聊"_s },
        { event(u"member_removed"_s, two), QStringLiteral("staff:3"), u"你已被王芳移出群聊"_s },
        { event(u"member_promoted"_s, two), kMe, u"王芳将李雷、韩梅梅设为群管理员"_s },
        { event(u"member_demoted"_s, two), kMe, u"王芳取消了李雷、韩梅梅的群管理员身份"_s },
        { event(u"member_left"_s), kMe, u"你已退出群聊"_s },
        { event(u"member_left"_s), kOther, u"王芳退出了群聊"_s },
        { event(u"owner_transferred"_s, { target(u"staff:2"_s, u"李雷"_s) }), kMe, u"王芳将群主转让给李雷"_s },
        { renamed, kMe, u"王芳将群聊名称修改为“面料群”"_s },
        { event(u"room_renamed"_s), kMe, u"群聊信息已更新"_s },
        { event(u"room_disbanded"_s), kMe, u"王芳解散了群聊"_s },
        { event(u"room_announcement_updated"_s), kMe, u"你更新了群公告"_s },
        { event(u"room_announcement_deleted"_s), kOther, u"王芳删除了群公告"_s },
        { event(u"agent_added"_s, { target(u"agent:a1"_s, u"助理"_s) }), kMe, u"王芳添加了 Agent 助理"_s },
        { event(u"agent_removed"_s, { target(u"agent:a1"_s) }), kMe, u"王芳移除了 Agent a1"_s },
        { event(u"agent_provision_create"_s, { target(u"t:1"_s, u"客服"_s), target(u"t:2"_s, u"翻译"_s), target(u"t:3"_s, u"财务"_s) }), kMe,
            u"你为本群开通 Agent（模板：客服、翻译）"_s },
        { event(u"agent_provision_create"_s), kOther, u"王芳为本群开通 Agent"_s },
        { event(u"agent_provision_bind"_s), kMe, u"你为本群绑定已有 Agent"_s },
        { event(u"something_new"_s), kMe, u"群聊信息已更新"_s },
        { event(u""_s), std::nullopt, u"群聊信息已更新"_s },
    };
    // The false argument asks for the collapsed form. The expected text is printed on failure to
    // show which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(managementEventText(c.event, false, c.me), c.text) << c.text.toStdString();
}

TEST(ManagementEventTextTest, CollapsedListsTwoNamesAndTheCount)
{
    const auto three = event(u"member_added"_s, { target(u"staff:2"_s, u"李雷"_s), target(u"staff:3"_s, u"韩梅梅"_s), target(u"staff:4"_s, u"周"_s) });
    EXPECT_EQ(managementEventText(three, false, kOther), u"王芳邀请李雷、韩梅梅等 3 人加入群聊"_s);
    EXPECT_EQ(managementEventText(three, true, kOther), u"王芳邀请李雷、韩梅梅、周加入群聊"_s);
    EXPECT_TRUE(managementEventCanExpand(three));

    // Two names are listed but the count says 5. Collapsed, the count wins and the text ends in "等
    // 5 人"; expanded, the two known names are shown and no count is added.
    const auto understated = event(u"member_added"_s, { target(u"staff:2"_s, u"李雷"_s), target(u"staff:3"_s, u"韩梅梅"_s) }, 5);
    EXPECT_EQ(managementEventText(understated, false, kOther), u"王芳邀请李雷、韩梅梅等 5 人加入群聊"_s);
    EXPECT_EQ(managementEventText(understated, true, kOther), u"王芳邀请李雷、韩梅梅加入群聊"_s);
    EXPECT_FALSE(managementEventCanExpand(event(u"member_added"_s, { target(u"a"_s), target(u"b"_s) })));
}

TEST(ManagementEventTextTest, NamesAndSecondLine)
{
    // A name of only spaces counts as missing, so the principal is used with everything up to its
    // first colon cut off: "a:b:c" gives "b:c". With nothing after the colon, "staff:" stays whole
    // instead of becoming empty.
    EXPECT_EQ(managementEventSnapshotName(QStringLiteral("  "), QStringLiteral("staff:李雷")), u"李雷"_s);
    EXPECT_EQ(managementEventSnapshotName(QString(), QStringLiteral("plain")), u"plain"_s);
    EXPECT_EQ(managementEventSnapshotName(QString(), QStringLiteral("staff:")), u"staff:"_s);
    EXPECT_EQ(managementEventSnapshotName(QString(), QStringLiteral("a:b:c")), u"b:c"_s);
    EXPECT_EQ(managementEventSnapshotName(QStringLiteral(" 王 "), QStringLiteral("staff:1")), u"王"_s);

    ImManagementEvent added = event(u"member_added"_s, { target(u"staff:2"_s) });
    added.historyVisibleCount = 100;
    EXPECT_EQ(managementEventSecondaryText(added), u"新成员入群可查看最近100条聊天记录"_s);
    // The second line appears for 100 visible messages but not for 50, and a removal gets none
    // even with 100.
    added.historyVisibleCount = 50;
    EXPECT_FALSE(managementEventSecondaryText(added));
    ImManagementEvent removed = event(u"member_removed"_s);
    removed.historyVisibleCount = 100;
    EXPECT_FALSE(managementEventSecondaryText(removed));
}

} // namespace
} // namespace pelican
