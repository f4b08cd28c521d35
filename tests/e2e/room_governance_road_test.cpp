// Group management on the main road, from the room's info panel as its owner presses it: the
// name, an external customer, new members, the owner handed over, leaving, and disbanding.
// Each step checks what the person sees and what the IM server holds afterwards.

#include "road_harness.h"
#include "core/json.h"
#include "state/im/conversation_rows.h"
#include "state/room/room_chat_controller.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "state/directory/person_picker_page_model.h"
#include "ui/pickers/person_picker_page.h"
#include "ui/room/message/room_message_row.h"
#include "ui/room/info/room_info_page.h"
#include "ui/room/info/room_member_list.h"
#include "ui/room/info/transfer_owner_page.h"
#include "ui/room/message/management_event_row.h"
#include "ui/room/page/room_page.h"
#include "ui/room/page/room_page_views.h"
#include "ui/room/page/room_timeline_view.h"
#include "ui/kit/controls/styled_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican::room_governance_road {
namespace {

using test::Road;
using test::roomController;
using test::roomPage;
using test::typeText;

constexpr int kGuardMs = 15000;

/// Clicks the room's row, waits for its live channel and roster, then opens its info panel.
RoomInfoPage* openRoomInfo(Road& road, const QString& roomId)
{
    // The row is found by its key and clicked on the list's viewport, at the centre of the
    // rectangle the list reports. An unlisted room fails the expectation but does not stop the
    // helper; the caller learns of it from the null result.
    auto* list = road.shell()->imSidebar()->list();
    const QRect rect = list->rectOfKey(desktopImRowKey(conversationRowIdOf(roomId)));
    EXPECT_TRUE(rect.isValid()) << roomId.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    // The controller can be null before a room opens, or still be the one of the room open before,
    // so both are checked before the pointer is kept in `room`.
    if (!test::runUntil([&] { return roomController(road) && roomController(road)->roomId() == roomId; }))
        return nullptr;
    RoomChatController* room = roomController(road);
    // `r-wang` is the direct chat. Its wait leaves out `governanceLoaded()`, while a group must
    // have its channel, its governance and its members before the panel is opened.
    const bool group = roomId != u"r-wang"_s;
    if (!test::runUntil([&] { return room->connected() && (!group || room->governanceLoaded()) && room->membersLoaded(); }, kGuardMs))
        return nullptr;
    auto* info = roomPage(road)->findChild<QAbstractButton*>(u"room-info-button"_s);
    if (!info || !test::runUntil([&] { return info->isVisible(); }))
        return nullptr;
    QTest::mouseClick(info, Qt::LeftButton);
    RoomInfoPage* panel = nullptr;
    // The result of the wait is dropped on purpose: on a timeout the last lookup has left `panel`
    // null, and null is what callers test for.
    test::runUntil([&] { return (panel = roomPage(road)->findChild<RoomInfoPage*>()) != nullptr; });
    return panel;
}

/// A shown widget named `name` (any name when empty) in any window: pages over the panel may
/// open in windows of their own.
template <typename T = QWidget> T* shownAnywhere(const QString& name = {})
{
    // The window itself is tested before its children because `findChildren` does not return the
    // object it is called on. With the default null name it matches children whatever their object
    // names are.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto* self = qobject_cast<T*>(top); self && (name.isEmpty() || top->objectName() == name))
            return self;
        for (T* found : top->findChildren<T*>(name)) {
            if (found->isVisible())
                return found;
        }
    }
    return nullptr;
}

/// The management sentences the open room's timeline has built, shown or not.
QList<ManagementEventSentence*> managementSentences(Road& road)
{
    QList<ManagementEventSentence*> out;
    RoomPage* page = roomPage(road);
    RoomTimelineView* timeline = page ? page->timeline() : nullptr;
    if (!timeline)
        return out;
    // Covers just the rows the timeline has built. An item may have no widget, or a widget without
    // a management row in it; both are passed over.
    for (int item : timeline->builtItems()) {
        QWidget* w = timeline->itemWidget(item);
        if (auto* row = w ? w->findChild<ManagementEventRow*>() : nullptr)
            out.append(row->sentence());
    }
    return out;
}

/// What the open room's timeline shows of its management lines, for a failure's message.
std::string managementLines(Road& road)
{
    std::string out;
    for (ManagementEventSentence* sentence : managementSentences(road))
        out += (sentence->isVisible() ? "[shown] " : "[hidden] ") + sentence->text().toStdString() + "\n";
    return out;
}

/// The panel's entry `key` once it is shown and enabled (the panel rebuilds its entries).
QAbstractButton* waitForEntry(Road& road, const QString& key, int limitMs = kGuardMs)
{
    QAbstractButton* found = nullptr;
    const bool shown = test::runUntil([&] {
        // Cleared on each poll so that an entry found earlier and since rebuilt is not returned. A
        // panel that is hidden or has no entry list yet adds nothing, and with several panels
        // under the page the last match is kept.
        found = nullptr;
        RoomPage* page = roomPage(road);
        for (RoomInfoPage* panel : page ? page->findChildren<RoomInfoPage*>() : QList<RoomInfoPage*>()) {
            if (auto* entry = panel->isVisible() && panel->entryList() ? panel->entryList()->findChild<QAbstractButton*>(key) : nullptr)
                found = entry;
        }
        return found && found->isVisible() && found->isEnabled();
    }, limitMs);
    return shown ? found : nullptr;
}

/// The entry `key` of the room's info panel, opening the panel again when a step closed it.
QAbstractButton* panelEntry(Road& road, const QString& roomId, const QString& key)
{
    // A short first wait of 2000 ms covers a panel that is still open. When the step before closed
    // it, the panel is opened again and the entry gets the full 15000 ms, so a closed panel costs
    // two seconds, not fifteen.
    if (QAbstractButton* entry = waitForEntry(road, key, 2000))
        return entry;
    if (!openRoomInfo(road, roomId))
        return nullptr;
    return waitForEntry(road, key);
}

/// The shown and enabled button `key` anywhere in the window.
QAbstractButton* waitForButton(const QString& key)
{
    QAbstractButton* found = nullptr;
    test::runUntil([&] {
        found = shownAnywhere<QAbstractButton>(key);
        return found && found->isEnabled();
    }, kGuardMs);
    return found;
}

/// Confirms the question shown now with its confirming button.
void confirmQuestion(Road& road)
{
    // The `ASSERT` macros return from this function alone, so callers wrap the call in
    // `ASSERT_NO_FATAL_FAILURE` to stop the test too. The second wait, for the dialog to go, keeps
    // a later call from finding this question again.
    ConfirmDialog* question = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (question = shownAnywhere<ConfirmDialog>()) != nullptr; }, kGuardMs))
        << road.describe();
    QTest::mouseClick(question->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return shownAnywhere<ConfirmDialog>() == nullptr; }, kGuardMs));
}

/// The management event the IM server stored last in `roomId`.
Json lastEvent(Road& road, const QString& roomId)
{
    const QList<test::StandInMessage> messages = road.server().messages(roomId);
    // Walks from the newest message back, so ordinary messages stored after the event do not hide
    // it.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (it->msgType == u"management_event"_s)
            return Json::parse(it->extraJson.toStdString(), nullptr, false)["management_event"];
    }
    // With no event stored the result is a JSON null. Indexing that temporary by key yields
    // another null, so a caller's comparison with an event name is simply false and its polling
    // goes on.
    return nullptr;
}

/// Whether the open room's timeline shows a management line reading `text`.
bool timelineReads(Road& road, const QString& text)
{
    for (ManagementEventSentence* sentence : managementSentences(road)) {
        if (sentence->isVisible() && sentence->text() == text)
            return true;
    }
    return false;
}

// The title the sidebar shows for the room. It is empty while the room is not listed, so a wait
// for an exact title also holds out until the row is there.
QString listedTitle(Road& road, const QString& roomId)
{
    for (const ConversationRow& row : road.shell()->imSidebar()->shownRows()) {
        if (row->id == conversationRowIdOf(roomId))
            return row->title;
    }
    return {};
}

// Looks for the room's row by id, whatever its title, so a listed room with an empty title still
// counts as listed.
bool listed(Road& road, const QString& roomId)
{
    for (const ConversationRow& row : road.shell()->imSidebar()->shownRows()) {
        if (row->id == conversationRowIdOf(roomId))
            return true;
    }
    return false;
}

// Four steps on one group, in a fixed order. The wait for a new `event_type` works because the
// last stored event is of another kind before each step: `room_renamed`, then `member_added`,
// `owner_transferred` and `member_left`.
TEST(RoomGovernanceRoadTest, TheOwnerRenamesAddsACustomerHandsTheGroupOverAndLeaves)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    const QString fabric = u"r-fabric"_s;
    ASSERT_NE(openRoomInfo(road, fabric), nullptr) << road.describe();

    // "群聊名称": the editor takes the new name and "保存" renames the group everywhere.
    QAbstractButton* rename = waitForEntry(road, u"room-rename"_s);
    ASSERT_NE(rename, nullptr) << road.describe();
    QTest::mouseClick(rename, Qt::LeftButton);
    QLineEdit* field = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (field = shownAnywhere<QLineEdit>(u"group-rename-field"_s)) != nullptr; }))
        << road.describe();
    field->setFocus();
    // The current name is selected first so that the typed text replaces it and is not added to
    // it.
    field->selectAll();
    typeText(field, u"春季面料采购群"_s);
    road.shot(u"governance_01_rename"_s);
    QAbstractButton* save = waitForButton(u"group-rename-save"_s);
    ASSERT_NE(save, nullptr);
    QTest::mouseClick(save, Qt::LeftButton);
    // The sidebar's new title is the point the step waits for; the controller's title and the
    // stored event are then read once, without a wait of their own.
    ASSERT_TRUE(test::runUntil([&] { return listedTitle(road, fabric) == u"春季面料采购群"_s; }, kGuardMs))
        << listedTitle(road, fabric).toStdString();
    EXPECT_EQ(roomController(road)->title(), u"春季面料采购群"_s);
    EXPECT_EQ(lastEvent(road, fabric)["event_type"], "room_renamed");

    // "添加外部人员": the customer found by mobile is added, and the room says who joined by name.
    QAbstractButton* external = panelEntry(road, fabric, u"room-add-external-person"_s);
    ASSERT_NE(external, nullptr) << road.describe();
    QTest::mouseClick(external, Qt::LeftButton);
    QLineEdit* mobile = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (mobile = shownAnywhere<QLineEdit>(u"external-mobile-field"_s)) != nullptr; }))
        << road.describe();
    mobile->setFocus();
    typeText(mobile, u"13900139000"_s);
    QAbstractButton* search = waitForButton(u"external-search"_s);
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search, Qt::LeftButton);
    QAbstractButton* add = waitForButton(u"external-submit"_s);
    ASSERT_NE(add, nullptr) << road.describe();
    road.shot(u"governance_02_external"_s);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return lastEvent(road, fabric)["event_type"] == "member_added"; }, kGuardMs))
        << road.describe();
    EXPECT_EQ(lastEvent(road, fabric)["targets"][0]["principal"], "customer:88010001");
    // The stored event and the painted sentence are two separate arrivals, so the timeline gets
    // its own wait. The server's copy names the customer by principal, the sentence by name.
    ASSERT_TRUE(test::runUntil([&] { return timelineReads(road, u"你邀请周建华加入群聊"_s); }, kGuardMs))
        << "the customer is named, not shown by principal:\n" << managementLines(road);

    // "转让群主": 王芳 chosen and confirmed; the server's owner is hers.
    QAbstractButton* transfer = panelEntry(road, fabric, u"room-transfer-owner"_s);
    ASSERT_NE(transfer, nullptr) << road.describe();
    QTest::mouseClick(transfer, Qt::LeftButton);
    TransferOwnerPage* page = nullptr;
    const QString wang = transferOwnerRowKey(u"staff:1002"_s);
    // The page can be up before its people are: `rectOfKey` stays empty until 王芳's row is laid
    // out, and a click at the centre of an empty rectangle would hit nothing.
    ASSERT_TRUE(test::runUntil([&] {
        page = shownAnywhere<TransferOwnerPage>();
        return page && !page->list()->rectOfKey(wang).isEmpty();
    }, kGuardMs)) << road.describe();
    QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, page->list()->rectOfKey(wang).center());
    QAbstractButton* submit = waitForButton(u"transfer-owner-submit"_s);
    ASSERT_NE(submit, nullptr);
    road.shot(u"governance_03_transfer"_s);
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(confirmQuestion(road));
    ASSERT_TRUE(test::runUntil([&] { return lastEvent(road, fabric)["event_type"] == "owner_transferred"; }, kGuardMs))
        << road.describe();
    EXPECT_EQ(lastEvent(road, fabric)["targets"][0]["principal"], "staff:1002");

    // No longer the owner, the person may leave: "退出群聊", confirmed, takes the room off the list.
    QAbstractButton* leave = panelEntry(road, fabric, u"room-leave"_s);
    ASSERT_NE(leave, nullptr) << road.describe();
    QTest::mouseClick(leave, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(confirmQuestion(road));
    // The event is read straight from the server, so the check still works when the room has gone
    // from the person's own list.
    ASSERT_TRUE(test::runUntil([&] { return lastEvent(road, fabric)["event_type"] == "member_left"; }, kGuardMs))
        << road.describe();
    ASSERT_TRUE(test::runUntil([&] { return !listed(road, fabric); }, kGuardMs)) << "the room left is off the list";
    road.shot(u"governance_04_left"_s);
}

// Adds a member and then ends the group, in that order. It uses `r-sample`, and the disbanded room
// stays open so that its closing bar can be checked.
TEST(RoomGovernanceRoadTest, TheOwnerAddsAMemberThenDisbandsTheGroup)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    const QString sample = u"r-sample"_s;
    ASSERT_NE(openRoomInfo(road, sample), nullptr) << road.describe();

    // "添加成员": 王芳 found by name in the picker and added; the room says so.
    QAbstractButton* add = waitForEntry(road, u"room-member-add"_s);
    ASSERT_NE(add, nullptr) << road.describe();
    QTest::mouseClick(add, Qt::LeftButton);
    PersonPickerPage* picker = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (picker = shownAnywhere<PersonPickerPage>()) != nullptr; }, kGuardMs))
        << road.describe();
    picker->searchField()->setFocus();
    typeText(picker->searchField(), u"王"_s);
    // The search is held back by a debounce on the virtual clock. Typing alone would not start it,
    // so the clock is moved on by exactly that delay.
    road.clock().advance(PersonPickerPageModel::kSearchDebounceMs);
    QString key;
    ASSERT_TRUE(test::runUntil([&] {
        for (const PersonPickerRow& row : picker->rows())
            if (row.kind == PersonPickerRow::Kind::Person && row.person.principal == u"staff:1002"_s)
                key = row.key;
        return !key.isEmpty() && !picker->list()->rectOfKey(key).isEmpty();
    }, kGuardMs)) << "the directory search finds 王芳";
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, picker->list()->rectOfKey(key).center());
    const auto chosen = [&] { return picker->model().selectedPeople().size() == 1; };
    // Selecting a person finishes on virtual time as well. Each pass moves the clock 250 ms and
    // then gives the event loop up to 200 ms, so the loop ends after at most 5000 virtual ms and
    // about four real seconds.
    for (int i = 0; i < 20 && !chosen(); ++i) {
        road.clock().advance(250);
        test::runUntil(chosen, 200);
    }
    ASSERT_TRUE(chosen());
    ASSERT_TRUE(test::runUntil([&] { return picker->submitButton()->isEnabled(); }));
    road.shot(u"governance_05_add_member"_s);
    QTest::mouseClick(picker->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return lastEvent(road, sample)["event_type"] == "member_added"; }, kGuardMs))
        << road.describe();
    EXPECT_EQ(lastEvent(road, sample)["targets"][0]["principal"], "staff:1002");
    ASSERT_TRUE(test::runUntil([&] { return timelineReads(road, u"你邀请王芳加入群聊"_s); }, kGuardMs)) << managementLines(road);

    // "解散群聊", confirmed: the server ends the room and the room shows its end.
    QAbstractButton* disband = panelEntry(road, sample, u"room-disband"_s);
    ASSERT_NE(disband, nullptr) << road.describe();
    QTest::mouseClick(disband, Qt::LeftButton);
    ASSERT_NO_FATAL_FAILURE(confirmQuestion(road));
    ASSERT_TRUE(test::runUntil([&] { return lastEvent(road, sample)["event_type"] == "room_disbanded"; }, kGuardMs))
        << road.describe();
    // The controller's state is awaited before the bar, so a failure tells whether the end did not
    // reach the room or was not shown.
    ASSERT_TRUE(test::runUntil([&] { return roomController(road) && roomController(road)->terminal().has_value(); }, kGuardMs))
        << "the open room knows it has ended";
    ASSERT_TRUE(test::runUntil([&] {
        auto* bar = roomPage(road)->findChild<RoomTerminalBar*>();
        return bar && bar->isVisible() && bar->text() == u"该群聊已解散"_s;
    }, kGuardMs)) << "the composer gives way to the room's end";
    road.shot(u"governance_06_disbanded"_s);
}

// "发起群聊" from the direct chat's info panel: the peer comes along, 陈刚 is picked, and the
// new group opens with the three of them.
TEST(RoomGovernanceRoadTest, AGroupIsMadeFromADirectChatsInfoPanel)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    ASSERT_NE(openRoomInfo(road, u"r-wang"_s), nullptr) << road.describe();
    QAbstractButton* start = waitForEntry(road, u"room-direct-start-group"_s);
    ASSERT_NE(start, nullptr) << road.describe();
    QTest::mouseClick(start, Qt::LeftButton);
    PersonPickerPage* picker = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (picker = shownAnywhere<PersonPickerPage>()) != nullptr; }, kGuardMs))
        << road.describe();
    picker->searchField()->setFocus();
    typeText(picker->searchField(), u"陈"_s);
    road.clock().advance(PersonPickerPageModel::kSearchDebounceMs);
    QString key;
    ASSERT_TRUE(test::runUntil([&] {
        for (const PersonPickerRow& row : picker->rows())
            if (row.kind == PersonPickerRow::Kind::Person && row.person.principal == u"staff:1003"_s)
                key = row.key;
        return !key.isEmpty() && !picker->list()->rectOfKey(key).isEmpty();
    }, kGuardMs)) << "the directory search finds 陈刚";
    // The count is relative because the peer may be among the chosen already: if one person is
    // selected before the click, two are needed after it.
    const int before = int(picker->model().selectedPeople().size());
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {}, picker->list()->rectOfKey(key).center());
    const auto chosen = [&] { return int(picker->model().selectedPeople().size()) == before + 1; };
    for (int i = 0; i < 20 && !chosen(); ++i) {
        road.clock().advance(250);
        test::runUntil(chosen, 200);
    }
    ASSERT_TRUE(chosen());
    ASSERT_TRUE(test::runUntil([&] { return picker->submitButton()->isEnabled(); }));
    road.shot(u"governance_07_from_direct"_s);
    QTest::mouseClick(picker->submitButton(), Qt::LeftButton);
    // The direct chat's controller stays current until the new group opens, so the wait is for a
    // room id of the group kind.
    ASSERT_TRUE(test::runUntil([&] {
        RoomChatController* c = roomController(road);
        return c && c->roomId() != u"r-wang"_s && c->roomId().startsWith(u"r-group-"_s);
    }, kGuardMs)) << road.describe();
    const QString made = roomController(road)->roomId();
    ASSERT_TRUE(test::runUntil([&] { return listed(road, made); }, kGuardMs)) << "the new group is listed";
    ASSERT_TRUE(test::runUntil([&] { return roomController(road)->membersLoaded(); }, kGuardMs));
    QStringList members;
    for (const auto& m : roomController(road)->activeMembers())
        members.append(m.principal);
    // Sorted because the order in which the room lists its members is not part of what is checked:
    // 1002 is the peer, 1003 the person picked.
    members.sort();
    EXPECT_EQ(members, (QStringList { u"staff:1001"_s, u"staff:1002"_s, u"staff:1003"_s }))
        << "the peer of the direct chat comes along";
}

} // namespace
} // namespace pelican::room_governance_road
