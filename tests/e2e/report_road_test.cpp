// A report shared into a room on the main road: after the SMS sign-in the report service shares
// its weekly report into a group, the room shows the card, and "打开" reads the shared bundle
// over the Beacon hub's plugin channel into the report canvas; a person outside the room is
// refused the same share. The owner's own report is queried and rolled back from the canvas and
// the service's ledger answers with new versions.

#include "core/json_read.h"
#include "road_harness.h"
#include "stand_in/stand_in_reports.h"
#include "state/im/conversation_rows.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "ui/desktop/desktop_assistant_panel.h"
#include "ui/desktop/desktop_assistant_composer.h"
#include "state/assistant/assistant_controller.h"
#include "protocol/report/report_ref_v1.h"
#include "state/room/room_chat_controller.h"
#include "ui/desktop/desktop_assistant_shell.h"
#include "ui/desktop/desktop_im_sidebar.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/report/report_canvas_pane.h"
#include "ui/room/message/room_report_card.h"
#include "ui/room/page/room_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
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

/// The code the gateway's call failed with; `other` when it did not fail.
template <typename T> ReportErrorCode failureOf(Task<T>&& task)
{
    try {
        (void)test::await(std::move(task), kGuardMs);
    } catch (const ReportGatewayException& e) {
        return e.code();
    }
    ADD_FAILURE() << "the call did not fail";
    return ReportErrorCode::other;
}

/// The purchase total the shown version's summary paragraph states, in 10,000 yuan.
int shownSpend(const ReportCanvasState& state)
{
    if (!state.bundle)
        return -1;
    const Json& paragraphs = json::fieldOrNull(state.bundle->display.blockDisplay(u"n-summary"_s), "paragraphs");
    const QString summary = paragraphs.is_array() && !paragraphs.empty() && paragraphs[0].is_string()
        ? json::stringText(paragraphs[0])
        : QString();
    const QRegularExpressionMatch m = QRegularExpression(u"采购 (\\d+) 万元"_s).match(summary);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// An answer about the weekly report carries its reference: the canvas opens beside the
// conversation by itself, on the version the answer names, and the answer keeps the reference.
TEST(ReportRoadTest, AnAnswerAboutTheWeeklyReportOpensItInTheCanvas)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    ReportCanvasController* canvas = panel->session().reportCanvas();
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return canvas->gatewayAvailable(); }, kGuardMs)) << road.describe();
    AssistantController* assistant = panel->inputs().controller;
    // The composer waits for the hub's connection, which follows virtual time.
    ASSERT_TRUE(road.advanceUntil([&] { return panel->composer()->field()->isEnabled(); }, 60000, 1000))
        << road.describe();

    DesktopComposerTextEdit* field = panel->composer()->field();
    field->setFocus();
    test::typeText(field, u"这周的面料采购周报怎么样？"_s);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] {
        const QList<AssistantMessage> messages = assistant->currentAssistantMessages();
        return !messages.isEmpty() && messages.last().role == AssistantMessageRole::Assistant
            && messages.last().status == AssistantMessageStatus::Completed && messages.last().reportRef;
    }, kGuardMs)) << road.describe();
    const ReportRefV1 ref = *assistant->currentAssistantMessages().last().reportRef;
    EXPECT_EQ(ref.reportId, QString::fromLatin1(test::StandInReports::kReportId));
    EXPECT_EQ(ref.versionId, QString::fromLatin1(test::StandInReports::kStartVersionId));

    ReportCanvasPane* pane = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (ReportCanvasPane* p : road.window().findChildren<ReportCanvasPane*>())
            if (p->isVisible() && p->controller() && p->controller()->state().phase == ReportCanvasPhase::ready)
                pane = p;
        return pane != nullptr;
    }, kGuardMs)) << "the answer asks for the report beside it\n" << road.describe();
    const ReportCanvasState& state = pane->controller()->state();
    ASSERT_TRUE(state.envelope);
    EXPECT_EQ(state.envelope->versionId, ref.versionId);
    EXPECT_EQ(shownSpend(state), 128);
    road.shot(u"report_04_answer_canvas"_s);
}

/// The shown and enabled button `key` of the window.
QAbstractButton* shownButton(Road& road, const QString& key)
{
    for (QAbstractButton* b : road.window().findChildren<QAbstractButton*>(key))
        if (b->isVisible() && b->isEnabled())
            return b;
    return nullptr;
}

/// Clicks row `row` of the painted list.
void clickRow(PaintedListView* list, int row)
{
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
}

// "AI报表": the owner's report is picked from the list, rolled back to its first version from the
// history, and shared into a group, each with the buttons of the workspace.
TEST(ReportRoadTest, AIReportsRollsTheReportBackAndSharesItIntoAGroup)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    ASSERT_TRUE(test::runUntil([&] { return panel->session().reportCanvas()->gatewayAvailable(); }, kGuardMs));
    // The workspace reads its list over the hub's connection: the person waits for the assistant
    // to be ready (its composer enabled), which follows virtual time.
    bool ready = false;
    for (int waited = 0; waited <= 60 && !ready; ++waited) {
        ready = test::runUntil([&] { return panel->composer()->field()->isEnabled(); }, 200);
        if (!ready)
            road.clock().advance(1000);
    }
    ASSERT_TRUE(ready) << road.describe();
    test::StandInReports& reports = road.server().reports();
    QAbstractButton* entry = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (entry = shownButton(road, u"desktop-workspace-mode-reports"_s)) != nullptr; }, kGuardMs))
        << road.describe();
    QTest::mouseClick(entry, Qt::LeftButton);
    PaintedListView* list = nullptr;
    const auto listed = [&] {
        for (PaintedListView* l : road.window().findChildren<PaintedListView*>(u"reports-workspace-list"_s))
            if (l->isVisible() && l->model() && l->model()->rowCount() >= 1)
                list = l;
        return list != nullptr;
    };
    // The list comes over the hub's connection, which follows virtual time.
    for (int waited = 0; waited <= 60 && !listed(); ++waited) {
        if (!test::runUntil(listed, 200))
            road.clock().advance(1000);
    }
    ASSERT_TRUE(listed()) << road.describe();
    clickRow(list, 0);

    // The history offers the first version; "回退到此版" seals its figures as the next version.
    const QString first = QString::fromLatin1(test::StandInReports::kFirstVersionId);
    QAbstractButton* rollback = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        return (rollback = shownButton(road, u"reports-workspace-rollback-"_s + first)) != nullptr;
    }, kGuardMs)) << road.describe();
    road.shot(u"report_05_workspace"_s);
    QTest::mouseClick(rollback, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return reports.versionIds().size() == 3; }, kGuardMs)) << road.describe();
    EXPECT_EQ(reports.calls(u"report.rollback"_s), 1);
    ASSERT_TRUE(test::runUntil([&] {
        return shownButton(road, u"reports-workspace-rollback-"_s + QString::fromLatin1(test::StandInReports::kStartVersionId));
    }, kGuardMs)) << "the version current before is now one to go back to";

    // "分享": the fabric group chosen in the dialog gets the report's card.
    QAbstractButton* share = nullptr;
    ASSERT_TRUE(test::runUntil([&] { return (share = shownButton(road, u"reports-workspace-share"_s)) != nullptr; }, kGuardMs))
        << road.describe();
    const qsizetype before = road.server().messages(u"r-fabric"_s).size();
    QTest::mouseClick(share, Qt::LeftButton);
    PaintedListView* targets = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (PaintedListView* l : top->findChildren<PaintedListView*>(u"report-share-targets"_s))
                if (l->isVisible())
                    targets = l;
        return targets != nullptr;
    }, kGuardMs)) << road.describe();
    int fabricRow = -1;
    for (int r = 0; r < targets->model()->rowCount(); ++r)
        if (targets->model()->index(r, 0).data(Qt::DisplayRole).toString() == u"面料采购群"_s
            || targets->model()->index(r, 0).data(Qt::AccessibleTextRole).toString().contains(u"面料采购群"_s))
            fabricRow = r;
    ASSERT_GE(fabricRow, 0) << "the share dialog offers the fabric group";
    clickRow(targets, fabricRow);
    QAbstractButton* submit = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QAbstractButton* b : top->findChildren<QAbstractButton*>(u"report-share-submit"_s))
                if (b->isVisible() && b->isEnabled())
                    submit = b;
        return submit != nullptr;
    }, kGuardMs));
    road.shot(u"report_06_share"_s);
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return road.server().messages(u"r-fabric"_s).size() > before; }, kGuardMs))
        << road.describe();
    const test::StandInMessage card = road.server().messages(u"r-fabric"_s).last();
    EXPECT_EQ(card.msgType, u"agent"_s);
    const Json envelope = Json::parse(card.text.toStdString(), nullptr, false);
    EXPECT_EQ(json::fieldOrNull(envelope, "report_ref")["report_id"], test::StandInReports::kReportId) << card.text.toStdString();
    EXPECT_EQ(json::fieldOrNull(envelope, "report_ref")["shared_version_no"], 3) << "the version current then";
}

TEST(ReportRoadTest, TheOwnersReportIsQueriedAndRolledBackThroughTheServicesLedger)
{
    Road road;
    ASSERT_NO_FATAL_FAILURE(road.signInToShell());
    DesktopAssistantPanel* panel = nullptr;
    ASSERT_NO_FATAL_FAILURE(test::openAssistant(road, panel));
    ReportCanvasController* canvas = panel->session().reportCanvas();
    ASSERT_NE(canvas, nullptr);
    test::StandInReports& reports = road.server().reports();
    const QString reportId = QString::fromLatin1(test::StandInReports::kReportId);
    const QString first = QString::fromLatin1(test::StandInReports::kFirstVersionId);
    const QString start = QString::fromLatin1(test::StandInReports::kStartVersionId);
    const auto shownVersion = [&] {
        const ReportCanvasState& s = canvas->state();
        return s.phase == ReportCanvasPhase::ready && s.envelope ? s.envelope->versionId : QString();
    };

    // Reports open once the desktop has learnt that the workspace is there.
    ASSERT_TRUE(test::runUntil([&] { return canvas->gatewayAvailable(); }, kGuardMs)) << road.describe();
    test::await(canvas->openReport(reportId, std::nullopt, QString::fromUtf8(test::StandInReports::kTitle)), kGuardMs);
    ASSERT_TRUE(test::runUntil([&] { return shownVersion() == start; }, kGuardMs)) << road.describe();
    EXPECT_EQ(shownSpend(canvas->state()), 128);
    ReportQueryController& query = canvas->query();
    ASSERT_TRUE(test::runUntil([&] { return query.state() && !query.busy(); }, kGuardMs)) << road.describe();
    ASSERT_TRUE(query.state()->canQuery);
    EXPECT_EQ(query.buttonLabel(), u"查询"_s);

    // The query reads this week's figures, which differ: a new version, and the canvas shows it.
    test::await(query.query(), kGuardMs);
    ASSERT_TRUE(test::runUntil([&] { return !shownVersion().isEmpty() && shownVersion() != start; }, kGuardMs))
        << road.describe();
    const QString queried = shownVersion();
    EXPECT_EQ(reports.versionIds().last(), queried);
    EXPECT_EQ(shownSpend(canvas->state()), 131);
    EXPECT_FALSE(query.message().has_value());
    // Nothing changed since: the next query seals nothing.
    test::await(query.query(), kGuardMs);
    ASSERT_TRUE(test::runUntil([&] { return !query.busy(); }, kGuardMs));
    EXPECT_EQ(reports.versionIds().size(), 3);
    EXPECT_EQ(shownVersion(), queried);

    // Rolling back to the first version seals its figures as the next version and reopens it.
    const ReportHistoryItem rolled = test::await(canvas->rollback(first), kGuardMs);
    EXPECT_TRUE(rolled.isCurrent);
    EXPECT_EQ(rolled.changeKind, u"revert"_s);
    EXPECT_EQ(rolled.versionNo, 4);
    ASSERT_TRUE(test::runUntil([&] { return shownVersion() == rolled.versionId; }, kGuardMs)) << road.describe();
    EXPECT_EQ(shownSpend(canvas->state()), 114);
    const std::vector<ReportHistoryItem> history = test::await(canvas->loadHistory(), kGuardMs);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history.front().versionId, rolled.versionId);
    EXPECT_TRUE(history.front().isCurrent);
    EXPECT_FALSE(history.back().isCurrent);
    road.shot(u"report_03_rolled_back"_s);

    // The service's refusals of bad input, through the client's gateway.
    const std::shared_ptr<ReportWorkspaceGateway> gateway = road.home()->reportGateway();
    ASSERT_NE(gateway, nullptr);
    EXPECT_EQ(failureOf(gateway->rollback(reportId, u"rv-none"_s)), ReportErrorCode::versionNotFound);
    EXPECT_EQ(failureOf(gateway->rollback(reportId, rolled.versionId)), ReportErrorCode::conflict);
    EXPECT_EQ(failureOf(gateway->rollback(u"rp-none"_s, first)), ReportErrorCode::reportNotFound);
    EXPECT_EQ(failureOf(gateway->queryReport({ reportId, start, newReportRequestId(), u"manual"_s })),
        ReportErrorCode::conflict);
    EXPECT_EQ(failureOf(gateway->queryReport({ reportId, rolled.versionId, newReportRequestId(), u"now"_s })),
        ReportErrorCode::invalidPayload);
    EXPECT_EQ(reports.versionIds().size(), 4) << "no refused call sealed a version";
}

} // namespace
} // namespace pelican::report_road
