// A report shared into a room on the main road: after the SMS sign-in the report service shares
// its weekly report into a group, the room shows the card, and "打开" reads the shared bundle
// over the Beacon hub's plugin channel into the report canvas; a person outside the room is
// refused the same share.

#include "core/json_read.h"
#include "road_harness.h"
#include "stand_in/stand_in_reports.h"
#include "state/im/conversation_rows.h"
#include "state/report/report_canvas_controller.h"
#include "state/room/room_chat_controller.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/kit/painted_list_view.h"
#include "ui/report/report_canvas_pane.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/page/room_page.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican::report_road {
namespace {

using test::Road;
using test::roomController;
using test::roomPage;

constexpr int kGuardMs = 60000;

TEST(ReportRoadTest, AReportSharedIntoARoomOpensFromItsCardInTheCanvas)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    test::StandInReports& reports = road.server().reports();
    const QString shareId = reports.shareInto(u"r-fabric"_s);
    ASSERT_FALSE(shareId.isEmpty());
    EXPECT_EQ(road.server().messages(u"r-fabric"_s).last().msgType, u"agent"_s);

    auto* list = road.shell()->imSidebar()->list();
    const QRect rect = list->rectOfKey(desktopImRowKey(conversationRowIdOf(u"r-fabric"_s)));
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(test::runUntil([&] { return roomController(road) && roomController(road)->roomId() == u"r-fabric"_s; }));

    // The card opens only once the desktop knows the reports workspace is there.
    RoomReportCard* card = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        card = roomPage(road)->findChild<RoomReportCard*>(roomReportCardKey(shareId));
        return card && card->isVisible();
    }, kGuardMs)) << road.describe();
    EXPECT_EQ(card->facts().title, QString::fromUtf8(test::StandInReports::kTitle));
    EXPECT_GE(reports.calls(u"report.capabilities"_s), 1);
    road.shot(u"report_01_card"_s);

    auto* open = card->findChild<QAbstractButton*>(u"room-report-open"_s);
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
    ReportCanvasPane* pane = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (ReportCanvasPane* p : road.window().findChildren<ReportCanvasPane*>())
            if (p->isVisible() && p->controller() && p->controller()->state().phase == ReportCanvasPhase::ready)
                pane = p;
        return pane != nullptr;
    }, kGuardMs)) << road.describe();
    const ReportCanvasState& state = pane->controller()->state();
    ASSERT_TRUE(state.bundle && state.envelope);
    EXPECT_EQ(state.bundle->title, QString::fromUtf8(test::StandInReports::kTitle));
    EXPECT_EQ(state.envelope->shareId, shareId) << "the canvas reads the share, not the owner's current bundle";
    EXPECT_EQ(reports.calls(u"report.shared_bundle"_s), 1);
    EXPECT_EQ(reports.calls(u"report.current_bundle"_s), 0);
    road.shot(u"report_02_canvas"_s);

    // The same share asked for by a person outside the room is refused as the service does.
    const test::StandInPerson& me = road.server().signInPerson();
    const Json frame { { "plugin_id", "crm" }, { "op", "report.shared_bundle" }, { "request_id", "req_x" },
        { "payload", Json { { "share_id", json::toStd(shareId) }, { "supported_schema_versions", Json::array({ 1 }) } } } };
    const auto outsider = reports.answer(me.staffId + 999999, u"beacon_plugin_query"_s, frame);
    ASSERT_TRUE(outsider.ok);
    EXPECT_EQ(outsider.data["ok"], false);
    EXPECT_EQ(outsider.data["error"]["code"], "not_member");
    // A command sent as a query is the hub's refusal, not the plugin's.
    Json command = frame;
    command["op"] = "report.share";
    EXPECT_STREQ(reports.answer(me.staffId, u"beacon_plugin_query"_s, command).errorCode, "plugin_op_mode_mismatch");
}

} // namespace
} // namespace pelican::report_road
