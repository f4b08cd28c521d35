// Agents in group rooms on the main road: after the SMS sign-in the room info panel of a group
// asks the Beacon hub for the room's agent choices; binding a hub agent adds the shared agent
// and sends the set-up command that mentions it; a room whose bound agent was removed offers
// it back.

#include "road_harness.h"
#include "stand_in/stand_in_room_agents.h"
#include "state/im/conversation_rows.h"
#include "state/room/room_chat_controller.h"
#include "support/fake_http_server.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/desktop/desktop_messages_pane.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/room/info/room_agent_dialogs.h"
#include "ui/room/info/room_info_page.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_mention_panel.h"
#include "ui/room/page/room_composer_host.h"
#include "ui/composer/chat_composer.h"
#include "ui/im/inline_image_text_edit.h"
#include "stand_in/stand_in_samples.h"
#include "ui/kit/controls/styled_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican::room_agents_road {
namespace {

using test::Road;
using test::roomController;
using test::roomPage;

constexpr int kGuardMs = 60000;

int requestsOf(Road& road, const QString& path, const QByteArray& query = {})
{
    int n = 0;
    for (const test::FakeHttpRecord& r : road.server().http().requests())
        n += r.path == path && r.query.contains(query);
    return n;
}

/// Clicks the room's row, waits for its live channel, then opens its info panel with the roster loaded.
RoomInfoPage* openRoomInfo(Road& road, const QString& roomId)
{
    auto* list = road.shell()->imSidebar()->list();
    const QRect rect = list->rectOfKey(desktopImRowKey(conversationRowIdOf(roomId)));
    EXPECT_TRUE(rect.isValid()) << roomId.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    if (!test::runUntil([&] { return roomController(road) && roomController(road)->roomId() == roomId; }))
        return nullptr;
    RoomChatController* room = roomController(road);
    if (!test::runUntil([&] { return room->connected() && room->governanceLoaded() && room->membersLoaded(); }, kGuardMs))
        return nullptr;
    auto* info = roomPage(road)->findChild<QAbstractButton*>(u"room-info-button"_s);
    if (!info || !test::runUntil([&] { return info->isVisible(); }))
        return nullptr;
    QTest::mouseClick(info, Qt::LeftButton);
    RoomInfoPage* panel = nullptr;
    test::runUntil([&] { return (panel = roomPage(road)->findChild<RoomInfoPage*>()) != nullptr; });
    return panel;
}

template <typename T = QWidget> T* entry(RoomInfoPage* panel, const QString& key)
{
    return panel && panel->entryList() ? panel->entryList()->findChild<T*>(key) : nullptr;
}

// By the time the panel asks, the assistant's Beacon connection has taken the "beacon-hub"
// token from the cache more than once: the choices still get it whole.
TEST(RoomAgentsRoadTest, AGroupBindsAHubAgentThroughTheChoicesAndARoomWithARemovedAgentRestoresIt)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());

    // The fabric group: the panel asks the hub for the room's choices and offers "添加 Agent".
    RoomInfoPage* panel = openRoomInfo(road, u"r-fabric"_s);
    ASSERT_NE(panel, nullptr) << road.describe();
    ASSERT_TRUE(test::runUntil([&] { return entry(panel, u"room-agent-add"_s) != nullptr; }, kGuardMs)) << road.describe();
    const QString choices = u"/control/v1/room-agent-choices"_s;
    ASSERT_TRUE(test::runUntil([&] { return requestsOf(road, choices, "room_id=r-fabric") >= 1; }, kGuardMs))
        << "the panel prefetches the room's choices";
    const int prefetched = requestsOf(road, choices, "room_id=r-fabric");
    // The pictures show the panel once it has slid all the way in.
    const auto slidIn = [&] {
        return road.advanceUntil([&] { return roomPage(road)->infoSlide() == 1.0; }, 2000, 16);
    };
    ASSERT_TRUE(slidIn());
    road.shot(u"agents_01_info"_s);

    // "添加 Agent" asks again and shows the choices; binding the hub agent adds the shared agent
    // and sends the command that mentions it.
    QTest::mouseClick(entry<QAbstractButton>(panel, u"room-agent-add"_s), Qt::LeftButton);
    RoomAgentChoicePanel* choice = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (choice = shownInWindow<RoomAgentChoicePanel>(road)) != nullptr; }, kGuardMs))
        << road.describe();
    EXPECT_GT(requestsOf(road, choices, "room_id=r-fabric"), prefetched) << "the flow fetches the choices afresh";
    auto* bindable = choice->findChild<QAbstractButton*>(u"room-agent-choice-bindable:hub-fabric-1"_s);
    ASSERT_NE(bindable, nullptr);
    EXPECT_NE(choice->findChild<QAbstractButton*>(u"room-agent-choice-template:tpl-sales"_s), nullptr);
    QTest::mouseClick(bindable, Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(choice->confirmButton()->text(), u"绑定到本群"_s);
    road.shot(u"agents_02_choices"_s);
    QTest::mouseClick(choice->confirmButton(), Qt::LeftButton);
    test::StandInRoomAgents& agents = road.server().roomAgents();
    ASSERT_TRUE(test::runUntil([&] { return !agents.commands().isEmpty(); }, kGuardMs)) << road.describe();
    EXPECT_EQ(agents.commands(), QStringList { u"r-fabric /bind hub-fabric-1"_s });
    const auto stored = road.server().messages(u"r-fabric"_s).last();
    EXPECT_EQ(stored.text, u"/bind hub-fabric-1"_s);
    ASSERT_EQ(stored.mentions.size(), 1);
    EXPECT_EQ(stored.mentions[0].kind, u"agent"_s);
    EXPECT_EQ(stored.mentions[0].id, u"pelican-bridge"_s) << "the first listed shared agent carries the command";
    ASSERT_EQ(agents.members(u"r-fabric"_s).size(), 1);
    EXPECT_TRUE(agents.members(u"r-fabric"_s)[0].active);
    ASSERT_TRUE(test::runUntil([&] { return shownInWindow<RoomAgentChoicePanel>(road) == nullptr; })) << "the panel closed";
    ASSERT_TRUE(test::runUntil([&] {
        return entry(panel, u"room-member-agent:pelican-bridge"_s) && !entry(panel, u"room-agent-add"_s);
    }, kGuardMs)) << "the agent is in the grid and no other is offered";
    road.shot(u"agents_03_bound"_s);

    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] { return !roomPage(road)->infoOpen(); }));

    // The sample group's bound agent was removed: "添加 Agent" offers it back, and the restore
    // adds it again without any command.
    panel = openRoomInfo(road, u"r-sample"_s);
    ASSERT_NE(panel, nullptr) << road.describe();
    ASSERT_TRUE(test::runUntil([&] { return entry(panel, u"room-agent-add"_s) != nullptr; }, kGuardMs)) << road.describe();
    const qsizetype messagesBefore = road.server().messages(u"r-sample"_s).size();
    QTest::mouseClick(entry<QAbstractButton>(panel, u"room-agent-add"_s), Qt::LeftButton);
    RoomAgentConfirmDialog* restore = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (restore = shownInWindow<RoomAgentConfirmDialog>(road)) != nullptr; }, kGuardMs))
        << road.describe();
    EXPECT_EQ(restore->confirmButton()->text(), u"添加到群聊"_s);
    ASSERT_TRUE(slidIn());
    road.shot(u"agents_04_restore"_s);
    QTest::mouseClick(restore->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return shownInWindow<RoomAgentConfirmDialog>(road) == nullptr; }, kGuardMs))
        << road.describe();
    ASSERT_EQ(agents.members(u"r-sample"_s).size(), 1);
    EXPECT_TRUE(agents.members(u"r-sample"_s)[0].active);
    EXPECT_EQ(agents.members(u"r-sample"_s)[0].membershipEpoch, 2);
    ASSERT_TRUE(test::runUntil([&] { return entry(panel, u"room-member-agent:pelican-bridge"_s) != nullptr; }, kGuardMs));
    EXPECT_EQ(road.server().messages(u"r-sample"_s).size(), messagesBefore) << "a restore sends no command";
    EXPECT_EQ(agents.commands().size(), 1);
    road.shot(u"agents_05_restored"_s);
}

/// Moves virtual time a second at a time until `done`, at most a minute of it.
bool advanceUntil(Road& road, const std::function<bool()>& done)
{
    for (int i = 0; i < 60; ++i) {
        if (test::runUntil(done, 100))
            return true;
        road.clock().advance(1000);
    }
    return done();
}

// The sample room's assistant, mentioned from the composer, fails once as asked; the timeline
// offers "重试 Agent", and the retried attempt answers in the room.
TEST(RoomAgentsRoadTest, AMentionedAgentThatFailsOnceIsRetriedFromTheTimeline)
{
    Road road(Road::Options { .samples = true });
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    const QString order = QString::fromLatin1(test::StandInSamples::kRoomId);
    auto* list = road.shell()->imSidebar()->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rectOfKey(desktopImRowKey(conversationRowIdOf(order))).center());
    ASSERT_TRUE(test::runUntil([&] { return roomController(road) && roomController(road)->roomId() == order; }));
    RoomChatController* room = roomController(road);
    ASSERT_TRUE(test::runUntil([&] { return room->connected() && room->membersLoaded(); }, kGuardMs)) << road.describe();

    // "@" opens the candidates; the agent's row puts its mention into the text.
    InlineImageTextEdit* editor = test::composer(road)->composer()->editor();
    editor->setFocus();
    test::typeText(editor, u"@"_s);
    RoomMentionPanel* mentions = nullptr;
    int agentRow = -1;
    ASSERT_TRUE(test::runUntil([&] {
        mentions = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (RoomMentionPanel* p : top->findChildren<RoomMentionPanel*>())
                if (p->isVisible())
                    mentions = p;
        agentRow = -1;
        if (mentions && mentions->isVisible())
            for (int i = 0; i < int(mentions->candidates().size()); ++i)
                if (mentions->candidates()[size_t(i)].mention.kind == u"agent"_s
                    && mentions->candidates()[size_t(i)].mention.id == u"pelican-bridge"_s)
                    agentRow = i;
        return agentRow >= 0;
    }, kGuardMs)) << road.describe();
    PaintedListView* rows = mentions->list();
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualRect(rows->model()->index(agentRow, 0)).center());
    test::typeText(editor, u"汇总本周到货，失败一次"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    const QString me = road.server().signInPerson().principal();
    std::optional<test::StandInMessage> asked;
    ASSERT_TRUE(test::runUntil([&] {
        for (const test::StandInMessage& m : road.server().messages(order))
            if (m.senderPrincipal == me && m.text.contains(u"失败一次"_s))
                asked = m;
        return asked.has_value();
    }, kGuardMs)) << road.describe();
    ASSERT_EQ(asked->mentions.size(), 1);
    EXPECT_EQ(asked->mentions[0].id, u"pelican-bridge"_s);

    // The attempt fails after its few seconds; the row under the question offers the retry.
    const QString invocation = u"inv-%1-%2"_s.arg(order).arg(asked->msgId);
    QAbstractButton* retry = nullptr;
    ASSERT_TRUE(advanceUntil(road, [&] {
        retry = roomPage(road)->findChild<QAbstractButton*>(u"room-invocation-retry:"_s + invocation);
        return retry && retry->isVisible();
    })) << road.describe();
    // The room's failed status event has come too, yet the failure is told once: on the
    // invocation's line, beside its retry.
    ASSERT_TRUE(advanceUntil(road, [&] { return !room->presentationsFor(asked->roomSeq).isEmpty(); })) << road.describe();
    ASSERT_TRUE(test::runUntil([&] { return roomPage(road)->findChild<QWidget*>(u"room-invocation-status:"_s + invocation); }));
    int failedTexts = 0;
    for (QLabel* label : roomPage(road)->findChildren<QLabel*>())
        failedTexts += label->isVisible() && label->text() == u"Agent 处理失败"_s;
    EXPECT_EQ(failedTexts, 1);
    road.shot(u"agents_06_failed"_s);
    const auto answers = [&] {
        int n = 0;
        for (const test::StandInMessage& m : road.server().messages(order))
            n += m.msgType == u"agent"_s && m.senderPrincipal == u"agent:pelican-bridge"_s && m.roomSeq > asked->roomSeq;
        return n;
    };
    EXPECT_EQ(answers(), 0);
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(advanceUntil(road, [&] { return answers() == 1; })) << road.describe();
    ASSERT_TRUE(advanceUntil(road, [&] {
        auto* left = roomPage(road)->findChild<QAbstractButton*>(u"room-invocation-retry:"_s + invocation);
        return !left || !left->isVisible();
    })) << "the answered invocation offers no retry";
    road.shot(u"agents_07_retried"_s);
}

} // namespace
} // namespace pelican::room_agents_road
