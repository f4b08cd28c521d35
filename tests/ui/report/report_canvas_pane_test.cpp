#include "core/change_notifier.h"
#include "core/spawn.h"
#include "report_ui_fixtures.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_report_cards.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/report/report_bundle_view.h"
#include "ui/report/report_canvas_pane.h"
#include "ui/report/report_canvas_pane_parts.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

/// An assistant whose one conversation answers while `sending` holds.
class CanvasPaneAssistant final : public ReportCanvasAssistant {
public:
    ChangeNotifier* changes() override { return &notifier; }
    QString currentConversationId() const override { return u"c1"_s; }
    std::vector<Message> currentMessages() const override { return {}; }
    bool currentMessagesLoaded() const override { return true; }
    bool isLoadingInitialHistory() const override { return false; }
    bool isConversationSending(const QString& id) const override { return sending && id == u"c1"_s; }
    ChangeNotifier notifier;
    bool sending = false;
};

Json canvasQueryState(const char* versionId, bool canQuery = true)
{
    Json s = Json::parse(R"({"report_id":"rp1","query_policy":{"refresh":"manual","period_mode":"relative"},
        "query_execution":{"period_start":"2025-02-01T00:00:00","period_end":"2025-03-01T00:00:00"}})");
    s["can_query"] = canQuery;
    s["current_version_id"] = versionId;
    return s;
}

class ReportCanvasPaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway = std::make_shared<test::ReportScriptedGateway>();
        controller = std::make_unique<ReportCanvasController>(&assistant, gateway);
        window.resize(700, 800);
        pane = new ReportCanvasPane(controller.get(), params(), &window);
        pane->resize(700, 800);
        window.show();
    }
    void TearDown() override
    {
        gateway->failPending();
        test::drainEvents();
        delete pane;
        controller->dispose();
        test::drainEvents();
    }
    ReportCanvasPaneInputs params()
    {
        ReportCanvasPaneInputs p;
        p.onClose = [this] { ++closes; };
        p.onShare = [this] { ++shares; };
        p.generatingChanges = &assistant.notifier;
        return p;
    }
    /// Opens rp1 and answers its bundle v`no` and a query state.
    void openReady(qint64 no = 3)
    {
        spawn(controller->openReport(u"rp1"_s, u"c1"_s, u"周报"_s));
        const size_t bundle = gateway->bundles.size() - 1;
        gateway->answerBundle(bundle, u"rp1"_s, u"v"_s + QString::number(no), no);
        test::drainEvents();
        const size_t state = gateway->states.size() - 1;
        gateway->states.complete(state, ReportQueryState::fromJson(canvasQueryState(("v" + std::to_string(no)).c_str())));
        test::drainEvents();
    }
    template <typename T = QWidget> T* find(const QString& key) const { return pane->findChild<T*>(key); }
    void click(const QString& key)
    {
        auto* w = find<QAbstractButton>(key);
        ASSERT_NE(w, nullptr) << key.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        test::drainEvents();
    }

    test::FakeClock clock;
    CanvasPaneAssistant assistant;
    std::shared_ptr<test::ReportScriptedGateway> gateway;
    std::unique_ptr<ReportCanvasController> controller;
    QWidget window;
    ReportCanvasPane* pane = nullptr;
    int closes = 0;
    int shares = 0;
};

TEST(ReportCanvasPaneLabels, ChangeKindsAndKeys)
{
    const std::pair<QString, QString> kinds[] = { { u"create"_s, u"首次生成"_s }, { u"presentation"_s, u"展示调整"_s },
        { u"explanation"_s, u"解释补充"_s }, { u"report_local_input"_s, u"本地输入"_s },
        { u"query_semantics"_s, u"口径调整"_s }, { u"refresh"_s, u"数据刷新"_s }, { u"revert"_s, u"回退"_s },
        { u"Refresh"_s, u"Refresh"_s } };
    for (const auto& [kind, label] : kinds)
        EXPECT_EQ(reportChangeKindLabel(kind), label);
    EXPECT_EQ(reportCanvasRollbackKey(u"v2"_s), u"report-canvas-rollback-v2"_s);
    EXPECT_EQ(reportVersionHeadline(test::reportUiVersion(u"v2"_s, 2, false, QString(), u"query_semantics"_s), true),
        u"v2 · 口径调整"_s);
}

TEST_F(ReportCanvasPaneTest, HeaderBodyAndQueryBarOfAnOwnReport)
{
    EXPECT_EQ(find(u"report-canvas-state"_s), nullptr);
    spawn(controller->openReport(u"rp1"_s, u"c1"_s, u"周报"_s));
    test::drainEvents();
    ASSERT_NE(find(u"report-canvas-state"_s), nullptr);
    EXPECT_EQ(find<AssistantElidedLabel>(u"report-canvas-title"_s)->text(), u"周报"_s);
    EXPECT_EQ(find(u"report-canvas-history"_s), nullptr);
    gateway->answerBundle(0, u"rp1"_s, u"v3"_s, 3);
    test::drainEvents();
    gateway->states.complete(0, ReportQueryState::fromJson(canvasQueryState("v3")));
    test::drainEvents();

    ASSERT_NE(find(u"report-canvas-body"_s), nullptr);
    EXPECT_FALSE(pane->bundleView()->compact());
    auto pills = pane->findChildren<ReportPill*>();
    ASSERT_EQ(pills.size(), 1);
    EXPECT_EQ(pills[0]->label(), u"当前 v3"_s);
    auto* share = find<QAbstractButton>(u"report-canvas-share"_s);
    ASSERT_NE(share, nullptr);
    EXPECT_TRUE(share->isEnabled());
    EXPECT_EQ(share->toolTip(), u"分享到群"_s);
    EXPECT_EQ(find(u"report-canvas-history"_s)->toolTip(), u"历史记录（仅用于回退）"_s);
    EXPECT_EQ(find(u"report-canvas-close"_s)->toolTip(), u"关闭报表画布"_s);
    // Tab walks the header's buttons left to right.
    window.activateWindow();
    find(u"report-canvas-history"_s)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), share);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find(u"report-canvas-close"_s));
    ASSERT_NE(find(u"report-canvas-query-bar"_s), nullptr);
    QStringList lines;
    for (auto* label : find(u"report-canvas-query-bar"_s)->findChildren<AssistantElidedLabel*>())
        lines << label->text();
    EXPECT_EQ(lines, (QStringList { u"统计期间 2025-02-01 00:00 至 2025-03-01 00:00（不含）"_s, u"相对期间 · 手动查询"_s }));
    click(u"report-canvas-share"_s);
    click(u"report-canvas-close"_s);
    EXPECT_EQ(shares, 1);
    EXPECT_EQ(closes, 1);

    // Without a share action and reason the tooltip says sharing is unavailable.
    ReportCanvasPaneInputs none;
    pane->setParams(none);
    EXPECT_FALSE(find<QAbstractButton>(u"report-canvas-share"_s)->isEnabled());
    EXPECT_EQ(find(u"report-canvas-share"_s)->toolTip(), u"分享暂不可用"_s);

    // A narrow column shows the report compact.
    pane->resize(500, 800);
    test::drainEvents();
    EXPECT_TRUE(pane->bundleView()->compact());
}

TEST_F(ReportCanvasPaneTest, SharedReportShowsOnlyCloseAndPreviewMark)
{
    ReportRoomRefV1 ref;
    ref.reportId = u"rp1"_s;
    ref.shareId = u"sh1"_s;
    spawn(controller->openShared(ref));
    gateway->answerBundle(0, u"rp1"_s, u"v2"_s, 2, u"sh1"_s);
    test::drainEvents();
    if (gateway->states.size() > 0)
        gateway->states.complete(0, ReportQueryState::fromJson(canvasQueryState("v2", false)));
    test::drainEvents();
    EXPECT_EQ(find(u"report-canvas-history"_s), nullptr);
    EXPECT_EQ(find(u"report-canvas-share"_s), nullptr);
    EXPECT_NE(find(u"report-canvas-close"_s), nullptr);
    QStringList labels;
    for (auto* pill : pane->findChildren<ReportPill*>())
        labels << pill->label();
    EXPECT_EQ(labels, (QStringList { u"当前 v2"_s, u"仅预览"_s }));
}

TEST_F(ReportCanvasPaneTest, FailurePhasesShowTheirStateViewsAndRetryRefetches)
{
    spawn(controller->openReport(u"rp1"_s, u"c1"_s, u"周报"_s));
    gateway->bundles.fail(0, ReportGatewayException(ReportErrorCode::other, u"x"_s, u"x"_s, true));
    test::drainEvents();
    auto* view = find<ReportCanvasStateView>(u"report-canvas-state"_s);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->actionButton(), nullptr);
    EXPECT_EQ(find<QAbstractButton>(u"report-canvas-retry"_s)->text(), u"重试"_s);
    click(u"report-canvas-retry"_s);
    EXPECT_EQ(gateway->bundles.size(), 2u);
    // The state view stays until the answer.
    EXPECT_NE(find<ReportCanvasStateView>(u"report-canvas-state"_s), nullptr);
    gateway->bundles.fail(1, ReportGatewayException(ReportErrorCode::reportRevoked, QString(), u"report_revoked"_s, false));
    test::drainEvents();
    view = find<ReportCanvasStateView>(u"report-canvas-state"_s);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->actionButton(), nullptr);
}

TEST_F(ReportCanvasPaneTest, GeneratingShowsProgressAndTheShownVersion)
{
    openReady(3);
    assistant.sending = true;
    Q_EMIT assistant.notifier.changed();
    test::drainEvents();
    auto* progress = dynamic_cast<ReportCanvasProgressLine*>(find(u"report-canvas-progress"_s));
    ASSERT_NE(progress, nullptr);
    // The segment sweeps across and starts over, on the clock.
    const qreal start = progress->segment().left();
    clock.advance(ReportCanvasProgressLine::kSweepMs / 2);
    const qreal middle = progress->segment().left();
    EXPECT_GT(middle, start);
    clock.advance(ReportCanvasProgressLine::kSweepMs / 2 + 100);
    EXPECT_LT(progress->segment().left(), middle);
    bool banner = false;
    for (auto* b : pane->findChildren<ReportCanvasBanner*>())
        banner = banner || b->text() == u"正在生成新版本，完成前继续显示 v3"_s;
    EXPECT_TRUE(banner);
    assistant.sending = false;
    Q_EMIT assistant.notifier.changed();
    test::drainEvents();
    EXPECT_EQ(find(u"report-canvas-progress"_s), nullptr);
}

TEST_F(ReportCanvasPaneTest, HistoryOverlayRollbackAndItsNotices)
{
    openReady(3);
    click(u"report-canvas-history"_s);
    EXPECT_TRUE(pane->historyOpen());
    EXPECT_TRUE(pane->historyLoading());
    ASSERT_EQ(gateway->histories.size(), 1u);
    gateway->histories.complete(0, { test::reportUiVersion(u"v3"_s, 3, true), test::reportUiVersion(u"v2"_s, 2, false, u"调整口径"_s) });
    test::drainEvents();
    EXPECT_FALSE(pane->historyLoading());
    ASSERT_NE(find(u"report-canvas-history-list"_s), nullptr);
    EXPECT_EQ(find(reportCanvasRollbackKey(u"v3"_s)), nullptr);

    // A failed rollback keeps the overlay and tells the gateway's message.
    click(reportCanvasRollbackKey(u"v2"_s));
    EXPECT_EQ(pane->rollingBackVersionId(), u"v2"_s);
    gateway->rollbacks.fail(0, ReportGatewayException(ReportErrorCode::conflict, QString(), u"conflict"_s, false));
    test::drainEvents();
    EXPECT_FALSE(pane->rollingBackVersionId());
    EXPECT_TRUE(pane->historyOpen());
    auto* bars = SnackBarHost::of(pane)->controller();
    ASSERT_NE(bars->current(), nullptr);
    EXPECT_EQ(bars->current()->text, u"回退失败："_s + reportErrorUiLabel(ReportErrorCode::conflict));

    click(reportCanvasRollbackKey(u"v2"_s));
    auto* rolling = find(reportCanvasRollbackKey(u"v2"_s));
    ASSERT_NE(rolling, nullptr);
    EXPECT_EQ(qobject_cast<QAbstractButton*>(rolling), nullptr);
    gateway->rollbacks.complete(1, test::reportUiVersion(u"v4"_s, 4, true));
    test::drainEvents();
    // The canvas reopens the report: its new bundle and query state.
    gateway->answerBundle(gateway->bundles.size() - 1, u"rp1"_s, u"v4"_s, 4);
    test::drainEvents();
    gateway->states.complete(gateway->states.size() - 1, ReportQueryState::fromJson(canvasQueryState("v4")));
    test::drainEvents();
    EXPECT_FALSE(pane->historyOpen());
    clock.advance(4000);
    test::drainEvents();
    ASSERT_NE(bars->current(), nullptr);
    EXPECT_EQ(bars->current()->text, u"已回退到 v2，生成了新的当前版本 v4"_s);
}

TEST_F(ReportCanvasPaneTest, AHistoryLoadForAnotherReportIsDropped)
{
    openReady(3);
    click(u"report-canvas-history"_s);
    spawn(controller->openReport(u"rp2"_s, u"c1"_s, u"月报"_s));
    test::drainEvents();
    EXPECT_FALSE(pane->historyOpen());
    gateway->histories.complete(0, { test::reportUiVersion(u"v3"_s, 3, true) });
    test::drainEvents();
    EXPECT_FALSE(pane->historyOpen());
    EXPECT_TRUE(pane->history().empty());
}

} // namespace
} // namespace pelican
