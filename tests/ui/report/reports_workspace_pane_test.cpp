/*
 * Tests the reports workspace pane against the scripted gateway: paging, overlapping reloads,
 * failures, a replaced gateway, the actions on a report and the reload set off by the canvas. A
 * test creates the pane, which parks its requests, then settles them by index and drains events so
 * the waiting coroutines run on before it reads the pane's state and widgets. Indexes count from a
 * gateway's creation, so they start again at 0 after a swap. Gateways swapped out are kept, both
 * to deliver late answers and to be settled at teardown.
 */
#include "core/spawn.h"
#include "report_ui_fixtures.h"
#include "state/report/report_canvas_controller.h"
#include "state/report/report_gateway_exception.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/assistant/assistant_view_parts.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/theme.h"
#include "ui/report/reports_workspace_pane.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::reportUiSummary;
using test::reportUiVersion;

// The second field is the room id, so share sh1 belongs to room-sh1. The room name may be left
// out, and the pane then shows that id in its place.
ReportShareInfo workspaceShare(const QString& id, const QString& state, std::optional<QString> room = std::nullopt,
    std::optional<qint64> version = std::nullopt)
{
    return { id, u"room-"_s + id, std::move(room), state, version };
}

class ReportsWorkspacePaneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway = std::make_shared<test::ReportScriptedGateway>();
        canvas = std::make_unique<ReportCanvasController>(nullptr, gateway);
        window.resize(1000, 700);
        window.show();
    }
    // The order matters. Dialogs are dismissed and open calls failed first, and draining lets
    // their coroutines finish while the pane still exists. The pane goes before the canvas is
    // disposed because it holds a raw pointer to it.
    void TearDown() override
    {
        for (auto* entry : OverlayLayer::of(&window)->entries()) {
            if (auto* route = qobject_cast<ModalRoute*>(entry))
                route->dismiss();
        }
        // Calls parked on a replaced gateway would otherwise keep their coroutines suspended past
        // the pane's life.
        for (auto& g : oldGateways)
            g->failPending();
        gateway->failPending();
        test::drainEvents();
        // The window is the parent, but deleting the child here also takes it out of the window's
        // children, so it isn't deleted twice. A null pane is fine for delete.
        delete pane;
        canvas->dispose();
        test::drainEvents();
    }
    // The gateway member is read on each call, so a test swaps gateways by assigning the member
    // and then passing params() to setParams.
    ReportsWorkspacePaneInputs params(bool active = true)
    {
        ReportsWorkspacePaneInputs p;
        p.gateway = gateway;
        p.canvas = canvas.get();
        p.active = active;
        p.canCreateAdjust = true;
        p.onOpenReport = [this](const ReportSummary& s) { opened << s.reportId; };
        p.onContinueReport = [this](const ReportSummary& s) { continued << s.reportId; };
        p.onNewReport = [this] { ++newReports; };
        // The share is answered at once with shareAnswer, so no share dialog is involved and a
        // test picks the outcome beforehand.
        p.onShareReport = [this](ReportDetail d) -> Task<bool> {
            shareAsked << d.reportId;
            co_return shareAnswer;
        };
        return p;
    }
    void create(bool active = true)
    {
        pane = new ReportsWorkspacePane(params(active), &window);
        pane->resize(1000, 700);
        pane->show();
        test::drainEvents();
    }
    /// A first page of rp1, rp2 and the detail of rp1 answered.
    void loadTwo()
    {
        create();
        // The cursor c2 tells the pane that more pages exist, which is what gives the list its
        // load-more row.
        gateway->answerList(0, { reportUiSummary(u"rp1"_s, u"周报"_s), reportUiSummary(u"rp2"_s, u"月报"_s) }, u"c2"_s);
        test::drainEvents();
        answerDetail(u"rp1"_s, { reportUiVersion(u"v3"_s, 3, true), reportUiVersion(u"v2"_s, 2, false) },
            { workspaceShare(u"sh1"_s, u"room_accepted"_s, u"销售群"_s, 2) });
    }
    /// Answers the newest detail and history calls for `id`.
    void answerDetail(const QString& id, std::vector<ReportHistoryItem> versions, std::vector<ReportShareInfo> shares = {},
        const QString& lifecycle = u"active"_s)
    {
        // Both calls must already be parked, since the index is the size minus one. The id should
        // be that of the newest request, as it is written into the answer and isn't checked
        // against the call.
        gateway->answerDetail(gateway->details.size() - 1, id, true, std::move(shares), lifecycle);
        gateway->histories.complete(gateway->histories.size() - 1, std::move(versions));
        test::drainEvents();
    }
    // Looks up by object name and gives null when nothing matches, so tests also use it to show
    // that a button is absent.
    template <typename T = QAbstractButton> T* find(const QString& key) const { return pane->findChild<T*>(key); }
    void click(const QString& key)
    {
        auto* b = find(key);
        ASSERT_NE(b, nullptr) << key.toStdString();
        // Qt ignores a click on a disabled button, so without this check a test would go on as if
        // the action had started. A failed ASSERT here leaves only this helper, not the calling
        // test.
        ASSERT_TRUE(b->isEnabled()) << key.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        test::drainEvents();
    }
    void clickRow(const QString& key)
    {
        // Rows are found by key and clicked through the viewport at their place in the list. The
        // load-more entry is such a row too, so it is pressed this way and not with click.
        const QRect box = pane->list()->rectOfKey(key);
        ASSERT_FALSE(box.isEmpty()) << key.toStdString();
        QTest::mouseClick(pane->list()->viewport(), Qt::LeftButton, {}, box.center());
        test::drainEvents();
    }
    QString lastNotice() const
    {
        // Reads just the notice showing now; an empty string means there is none.
        auto* bar = SnackBarHost::of(pane)->controller()->current();
        return bar ? bar->text : QString();
    }
    ConfirmDialog* confirm() const
    {
        for (auto* entry : OverlayLayer::of(const_cast<QWidget*>(&window))->entries()) {
            auto* route = qobject_cast<ModalRoute*>(entry);
            if (route && !route->isClosed())
                return qobject_cast<ConfirmDialog*>(route->content());
        }
        return nullptr;
    }

    // Declared first, so it is in place before the other members are built and is destroyed after
    // them.
    test::FakeClock clock;
    std::shared_ptr<test::ReportScriptedGateway> gateway;
    // Shared ownership keeps a replaced gateway alive here even once the pane has let go of it.
    std::vector<std::shared_ptr<test::ReportScriptedGateway>> oldGateways;
    std::unique_ptr<ReportCanvasController> canvas;
    QWidget window;
    ReportsWorkspacePane* pane = nullptr;
    QStringList opened, continued, shareAsked;
    int newReports = 0;
    bool shareAnswer = true;
};

TEST(ReportsWorkspaceLabels, StatusLabelsAndRevocation)
{
    // The first case shows that a revoking lifecycle wins over a ready status. An unknown status
    // such as odd is shown as it is, and an empty one becomes a dash.
    const struct {
        QString status, lifecycle, label;
    } cases[] = {
        { u"ready"_s, u"revoking"_s, u"已撤销"_s }, { u"ready"_s, u"active"_s, u"可查看"_s },
        { u"empty"_s, u"active"_s, u"无数据"_s }, { u"failed"_s, QString(), u"生成失败"_s },
        { u"denied"_s, QString(), u"无权限"_s }, { u"queued"_s, QString(), u"生成中"_s },
        { u"running"_s, QString(), u"生成中"_s }, { u"superseded"_s, QString(), u"已替换"_s },
        { u"odd"_s, QString(), u"odd"_s }, { QString(), QString(), u"—"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(reportWorkspaceStatusLabel(c.status, c.lifecycle), c.label);
    EXPECT_TRUE(reportWorkspaceRevoked(u"revoked"_s));
    // The comparison is case-sensitive: a capital letter makes it another value.
    EXPECT_FALSE(reportWorkspaceRevoked(u"Revoked"_s));
    EXPECT_EQ(reportsWorkspaceRowKey(u"rp1"_s), u"reports-workspace-row-rp1"_s);
}

TEST_F(ReportsWorkspacePaneTest, FirstPageSelectsTheFirstRowAndPagingSkipsDuplicates)
{
    loadTwo();
    EXPECT_EQ(pane->subtitleText(), u"2 份 · 归档与查找入口，修改请回到对应会话"_s);
    EXPECT_EQ(pane->selectedId(), u"rp1"_s);
    ASSERT_TRUE(pane->detail());
    EXPECT_EQ(pane->history().size(), 2u);
    // Rollback is offered for v2 but not for v3, because v3 is the current version.
    EXPECT_NE(find(u"reports-workspace-rollback-v2"_s), nullptr);
    EXPECT_EQ(find(u"reports-workspace-rollback-v3"_s), nullptr);

    clickRow(u"reports-workspace-load-more"_s);
    EXPECT_TRUE(pane->loadingMore());
    ASSERT_EQ(gateway->lists.size(), 2u);
    // The cursor of the first page must go back to the gateway unchanged.
    EXPECT_EQ(gateway->lists.calls[1]->argument, u"c2"_s);
    // This page repeats rp2 from the first page and rp3 within itself. Of 2 + 3 rows two are
    // dropped, which leaves 3 with rp3 last.
    gateway->answerList(1, { reportUiSummary(u"rp2"_s, u"月报"_s), reportUiSummary(u"rp3"_s, u"季报"_s),
                               reportUiSummary(u"rp3"_s, u"季报"_s) });
    test::drainEvents();
    ASSERT_EQ(pane->items().size(), 3u);
    EXPECT_EQ(pane->items()[2].reportId, u"rp3"_s);
    // A page without a cursor ends the paging, so the load-more row must go as well.
    EXPECT_FALSE(pane->nextCursor());
    EXPECT_EQ(pane->list()->indexOfKey(u"reports-workspace-load-more"_s), -1);

    // Returning to the mode after a load does not reload.
    pane->setParams(params(false));
    pane->setParams(params(true));
    EXPECT_EQ(gateway->lists.size(), 2u);
}

TEST_F(ReportsWorkspacePaneTest, OnlyTheNewestListLoadApplies)
{
    loadTwo();
    // The header's actions are icon buttons: refresh alone, "新建报表" led by its add icon.
    auto* refresh = pane->findChild<StyledButton*>(u"reports-workspace-refresh"_s);
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->text().isEmpty());
    EXPECT_FALSE(refresh->icon().isNull());
    EXPECT_EQ(refresh->toolTip(), u"刷新列表"_s);
    EXPECT_EQ(refresh->accessibleName(), u"刷新列表"_s);
    auto* create = pane->findChild<StyledButton*>(u"reports-workspace-new"_s);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->text(), u"新建报表"_s);
    EXPECT_FALSE(create->icon().isNull());
    // A reload runs, the share of rp2 is revoked meanwhile and a second reload follows.
    click(u"reports-workspace-refresh"_s);
    pane->reload();
    ASSERT_EQ(gateway->lists.size(), 3u);
    // List call 0 was the first page, 1 the click on refresh and 2 the direct reload. The newest
    // is answered first, so call 1 arrives when its result is already out of date.
    gateway->answerList(2, { reportUiSummary(u"rp1"_s, u"周报（新）"_s) });
    test::drainEvents();
    gateway->answerList(1, { reportUiSummary(u"rp1"_s, u"周报（旧）"_s), reportUiSummary(u"rp2"_s, u"月报"_s) }, u"old"_s);
    test::drainEvents();
    ASSERT_EQ(pane->items().size(), 1u);
    EXPECT_EQ(pane->items()[0].title, u"周报（新）"_s);
    // The stale answer carried the cursor old; had it been applied, the pane would offer a page
    // that belongs to another load.
    EXPECT_FALSE(pane->nextCursor());
    EXPECT_FALSE(pane->loading());
}

TEST_F(ReportsWorkspacePaneTest, FailuresKeepRowsAndLateDetailsAreDropped)
{
    loadTwo();
    click(u"reports-workspace-refresh"_s);
    gateway->lists.fail(1, ReportGatewayException(ReportErrorCode::other, u"服务忙"_s, u"x"_s, true));
    test::drainEvents();
    EXPECT_EQ(pane->items().size(), 2u);
    // For the error code other, the gateway's own message is shown.
    EXPECT_EQ(pane->listError(), u"服务忙"_s);
    // After a failed load the subtitle leaves out the count, although both rows are still listed.
    EXPECT_EQ(pane->subtitleText(), u"归档与查找入口，修改请回到对应会话"_s);

    clickRow(reportsWorkspaceRowKey(u"rp2"_s));
    EXPECT_EQ(pane->selectedId(), u"rp2"_s);
    EXPECT_FALSE(pane->detail());
    // Back to rp1 before rp2's detail arrives: rp2's late answer changes nothing.
    clickRow(reportsWorkspaceRowKey(u"rp1"_s));
    // Choosing rp2 and then rp1 parked one detail and one history call each, so rp2's calls are
    // the second newest in both queues and one index serves for both.
    const size_t rp2 = gateway->details.size() - 2;
    gateway->answerDetail(rp2, u"rp2"_s);
    gateway->histories.complete(rp2, {});
    test::drainEvents();
    // Still empty, because rp1's new request is open and rp2's answer must not fill in for it.
    EXPECT_FALSE(pane->detail());
    // This isn't a gateway exception, so its text down must not reach the user; the pane shows its
    // general message.
    gateway->details.fail(gateway->details.size() - 1, std::runtime_error("down"));
    gateway->histories.complete(gateway->histories.size() - 1, {});
    test::drainEvents();
    EXPECT_EQ(pane->detailError(), u"报表详情暂时无法加载"_s);
}

// Opened before the hub's link is up: the person reads why the list is missing and may retry,
// and the list loads by itself once the link comes up.
TEST_F(ReportsWorkspacePaneTest, AListAskedForBeforeTheLinkIsUpLoadsOnceItComesUp)
{
    // Set before create, because the pane tries its first load as soon as it is made.
    gateway->available = false;
    create();
    EXPECT_EQ(gateway->lists.size(), 0u);
    EXPECT_EQ(pane->listError(), u"报表列表暂时无法加载"_s);
    ASSERT_NE(find(u"reports-workspace-retry"_s), nullptr);
    // A retry while the link is down parks no call and leaves the message in place.
    click(u"reports-workspace-retry"_s);
    EXPECT_EQ(gateway->lists.size(), 0u);
    EXPECT_EQ(pane->listError(), u"报表列表暂时无法加载"_s);
    pane->setParams(params());
    EXPECT_EQ(gateway->lists.size(), 0u) << "a refresh while the link is still down asks nothing";

    gateway->available = true;
    // The test raises the flag and then passes the parameters again, and this is where the pane
    // must pick up the list it still owes.
    pane->setParams(params());
    ASSERT_EQ(gateway->lists.size(), 1u);
    // Call 0 is still open at this point, so the same parameters must not start a second load
    // beside it.
    pane->setParams(params());
    EXPECT_EQ(gateway->lists.size(), 1u) << "one load for one link";
    gateway->answerList(0, { reportUiSummary(u"rp1"_s, u"周报"_s) });
    test::drainEvents();
    ASSERT_EQ(pane->items().size(), 1u);
    EXPECT_FALSE(pane->listError());
    EXPECT_EQ(find(u"reports-workspace-retry"_s), nullptr);
}

TEST_F(ReportsWorkspacePaneTest, ReplacingTheGatewayClearsAndIgnoresTheOldAnswers)
{
    loadTwo();
    // Parks list call 1 on the first gateway, to be answered after the swap.
    click(u"reports-workspace-refresh"_s);
    oldGateways.push_back(gateway);
    gateway = std::make_shared<test::ReportScriptedGateway>();
    pane->setParams(params());
    // The rows and the selection go at once, without waiting for the new gateway's first answer.
    EXPECT_TRUE(pane->items().empty());
    EXPECT_FALSE(pane->selectedId());
    ASSERT_EQ(gateway->lists.size(), 1u);
    oldGateways[0]->answerList(1, { reportUiSummary(u"old"_s, u"旧"_s) });
    test::drainEvents();
    EXPECT_TRUE(pane->items().empty());
    // An empty page is a successful load: the pane shows its empty state and counts 0, whereas a
    // failed load shows no count.
    gateway->answerList(0, {});
    test::drainEvents();
    EXPECT_NE(pane->findChild<QWidget*>(u"reports-workspace-empty"_s), nullptr);
    EXPECT_EQ(pane->subtitleText(), u"0 份 · 归档与查找入口，修改请回到对应会话"_s);
}

TEST_F(ReportsWorkspacePaneTest, OneActionAtATimeAndTheRollbackNotice)
{
    loadTwo();
    click(u"reports-workspace-rollback-v2"_s);
    // The busy key joins the action and its target, so the pane can mark the one button that is
    // working while it disables the other actions.
    EXPECT_EQ(pane->busy(), u"rollback:v2"_s);
    EXPECT_EQ(find(u"reports-workspace-rollback-v2"_s)->text(), u"回退中…"_s);
    EXPECT_FALSE(find(u"reports-workspace-revoke-sh1"_s)->isEnabled());
    EXPECT_FALSE(find(u"reports-workspace-share"_s)->isEnabled());
    EXPECT_FALSE(find(u"reports-workspace-revoke-report"_s)->isEnabled());
    // A rollback doesn't bring v2 back as such; the answer is a new version, v4, and the notice
    // names both.
    gateway->rollbacks.complete(0, reportUiVersion(u"v4"_s, 4, true));
    test::drainEvents();
    EXPECT_EQ(lastNotice(), u"已回退到 v2，生成了新的当前版本 v4"_s);
    // The follow-up reload is still out: the busy key holds.
    EXPECT_TRUE(pane->busy());
    // Answering the list is enough to free the pane; no detail is answered in this test after the
    // rollback.
    gateway->answerList(gateway->lists.size() - 1, { reportUiSummary(u"rp1"_s, u"周报"_s) });
    test::drainEvents();
    EXPECT_FALSE(pane->busy());
}

TEST_F(ReportsWorkspacePaneTest, RevokingAShareAndTheShareRowTexts)
{
    create();
    gateway->answerList(0, { reportUiSummary(u"rp1"_s, u"周报"_s) });
    test::drainEvents();
    // The report itself is being revoked here, and its three shares cover the accepted, revoked
    // and pending states.
    answerDetail(u"rp1"_s, { reportUiVersion(u"v3"_s, 3, true) },
        { workspaceShare(u"sh1"_s, u"room_accepted"_s), workspaceShare(u"sh2"_s, u"revoked"_s, u"群二"_s),
            workspaceShare(u"sh3"_s, u"pending"_s, u"群三"_s) },
        u"revoking"_s);
    // sh2 is revoked already, so it gets no button.
    EXPECT_EQ(find(u"reports-workspace-revoke-sh2"_s), nullptr);
    // A revoked report keeps its share revocations but loses rollback, open and revoke-report.
    EXPECT_TRUE(find(u"reports-workspace-revoke-sh1"_s)->isEnabled());
    EXPECT_FALSE(find(u"reports-workspace-open"_s)->isEnabled());
    EXPECT_EQ(find(u"reports-workspace-revoke-report"_s), nullptr);
    QStringList texts;
    // text() gives the full wording even where the label shows it shortened, so the comparisons
    // don't depend on the width.
    for (auto* label : pane->findChildren<AssistantElidedLabel*>())
        texts << label->text();
    // sh1 was built without a version, which is shown as v-.
    EXPECT_TRUE(texts.contains(u"已送达 · 分享时 v-，群内始终显示最新版本，不可下载"_s));
    EXPECT_TRUE(texts.contains(u"未送达 · 报表没进群，群成员打不开；可重试分享"_s));
    EXPECT_TRUE(texts.contains(u"→ room-sh1"_s));
    // In a narrow row a share's state text keeps to two lines, the second cut with an ellipsis.
    for (auto* label : pane->findChildren<AssistantElidedLabel*>()) {
        if (!label->text().startsWith(u"已送达"_s))
            continue;
        // Its room holds both lines wherever it stands.
        EXPECT_GE(label->height(), 2 * QFontMetrics(theme().font(11)).height());
        // A third of the one-line width would need about three lines, so two can't hold the text
        // and the second must be cut.
        label->resize(int(QFontMetricsF(theme().font(11)).horizontalAdvance(label->text()) / 3), label->height());
        const QStringList lines = label->visibleLines();
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines.last().endsWith(u"…"_s)) << lines.join(u'|').toStdString();
    }

    click(u"reports-workspace-revoke-sh1"_s);
    EXPECT_EQ(find(u"reports-workspace-revoke-sh1"_s)->text(), u"撤销中…"_s);
    // The share is the first thing revoked on this gateway, hence index 0.
    gateway->revokes.complete(0, true);
    test::drainEvents();
    EXPECT_EQ(lastNotice(), u"已撤销对「room-sh1」的分享"_s);
    // A finished revocation asks for both the detail and the list again, and the test answers both
    // before it expects the pane to be free.
    answerDetail(u"rp1"_s, { reportUiVersion(u"v3"_s, 3, true) });
    gateway->answerList(gateway->lists.size() - 1, { reportUiSummary(u"rp1"_s, u"周报"_s) });
    test::drainEvents();
    EXPECT_FALSE(pane->busy());
}

TEST_F(ReportsWorkspacePaneTest, RevokeReportAsksFirstAndEveryRoadOfTheDialog)
{
    loadTwo();
    // Cancel: nothing happens.
    click(u"reports-workspace-revoke-report"_s);
    ASSERT_NE(confirm(), nullptr);
    QTest::mouseClick(confirm()->cancelButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_TRUE(gateway->revokedReports.empty());
    EXPECT_FALSE(pane->busy());

    // Confirmed after the gateway was replaced: nothing happens either.
    click(u"reports-workspace-revoke-report"_s);
    oldGateways.push_back(gateway);
    gateway = std::make_shared<test::ReportScriptedGateway>();
    // The dialog stays open across the swap. Confirming it now must reach neither the old gateway,
    // which is no longer in use, nor the new one, where this report was never chosen.
    pane->setParams(params());
    QTest::mouseClick(confirm()->confirmButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_TRUE(oldGateways[0]->revokedReports.empty());
    EXPECT_TRUE(gateway->revokedReports.empty());

    // The new gateway counts from 0 again, and the pane needs a list and a detail before it can
    // offer to revoke.
    gateway->answerList(0, { reportUiSummary(u"rp1"_s, u"周报"_s) });
    test::drainEvents();
    answerDetail(u"rp1"_s, { reportUiVersion(u"v3"_s, 3, true) });
    click(u"reports-workspace-revoke-report"_s);
    QTest::mouseClick(confirm()->confirmButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(gateway->revokedReports, std::vector<QString> { u"rp1"_s });
    EXPECT_EQ(pane->busy(), u"revoke-report"_s);
    // For notOwner the label comes from the error code and the exception's own message stays
    // hidden, unlike the code other, whose message is shown.
    gateway->revokes.fail(0, ReportGatewayException(ReportErrorCode::notOwner, u"不显示"_s, u"not_owner"_s, false));
    test::drainEvents();
    EXPECT_EQ(lastNotice(), reportErrorUiLabel(ReportErrorCode::notOwner));
    // A failed action frees the pane without waiting for a reload.
    EXPECT_FALSE(pane->busy());
}

TEST_F(ReportsWorkspacePaneTest, ShareAndTheCanvasDrivenReload)
{
    loadTwo();
    // False means that nothing was shared, so the pane must not reload: the list count stays at
    // the one call from loadTwo.
    shareAnswer = false;
    click(u"reports-workspace-share"_s);
    EXPECT_EQ(shareAsked, QStringList { u"rp1"_s });
    EXPECT_EQ(gateway->lists.size(), 1u);
    EXPECT_FALSE(pane->busy());
    EXPECT_EQ(find(u"reports-workspace-share"_s)->toolTip(), u"分享到群"_s);

    click(u"reports-workspace-open"_s);
    click(u"reports-workspace-continue"_s);
    click(u"reports-workspace-new"_s);
    EXPECT_EQ(opened, QStringList { u"rp1"_s });
    EXPECT_EQ(continued, QStringList { u"rp1"_s });
    EXPECT_EQ(newReports, 1);

    // The canvas finding rp1 revoked reloads once, not again for the same report.
    spawn(canvas->openReport(u"rp1"_s, u"c1"_s, u"周报"_s));
    // No events are drained after spawn, so this relies on openReport running up to its bundle
    // request at once, which makes that request call 0.
    gateway->bundles.fail(0, ReportGatewayException(ReportErrorCode::reportRevoked, QString(), u"report_revoked"_s, false));
    test::drainEvents();
    ASSERT_EQ(canvas->state().phase, ReportCanvasPhase::revoked);
    // One call from loadTwo and one set off by the canvas make 2.
    EXPECT_EQ(gateway->lists.size(), 2u);
    spawn(canvas->refresh());
    // The refresh asks for the bundle again as call 1 and gets the same refusal, which must leave
    // the list count at 2.
    gateway->bundles.fail(1, ReportGatewayException(ReportErrorCode::reportRevoked, QString(), u"report_revoked"_s, false));
    test::drainEvents();
    EXPECT_EQ(gateway->lists.size(), 2u);
}

} // namespace
} // namespace pelican
