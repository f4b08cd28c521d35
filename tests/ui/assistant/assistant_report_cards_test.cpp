/*
 * Checks the report cards on two levels. The first test calls the functions that turn a report
 * reference into plain facts (badge, tone, texts, pill, whether there are actions) without
 * creating a widget. The second builds real cards, drives their buttons from the keyboard and
 * reads back names, tooltips and sizes. A reference's status text decides most of the outcome in
 * both.
 */
#include "ui/assistant/assistant_button.h"
#include "ui/assistant/assistant_report_cards.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The id is fixed, which is why the card's object name below can be spelled out as ending in
// "rp1".
ReportRefV1 reportRef(const QString& status, qint64 version = 3, const QString& title = u"周报"_s,
    const QString& dataAsOf = {})
{
    ReportRefV1 ref;
    ref.reportId = u"rp1"_s;
    ref.versionNo = version;
    ref.title = title;
    ref.statusText = status;
    ref.dataAsOf = dataAsOf;
    return ref;
}

TEST(AssistantReportCards, FactsByStatus)
{
    struct Case {
        QString status;
        AssistantReportBadge badge;
        AssistantReportTone tone;
        QString text;
        bool actions;
        bool highlighted;
    };
    // "empty" still offers actions but loses the highlighted pill. "Ready" with a capital falls
    // through to the unknown status, because the match is case-sensitive.
    const Case cases[] = {
        { u"ready"_s, AssistantReportBadge::chart, AssistantReportTone::accent, u"可查看"_s, true, true },
        { u"empty"_s, AssistantReportBadge::chart, AssistantReportTone::accent, u"无数据"_s, true, false },
        { u"failed"_s, AssistantReportBadge::warning, AssistantReportTone::failed, u"生成失败"_s, false, false },
        { u"denied"_s, AssistantReportBadge::lock, AssistantReportTone::failed, u"未生成新版本"_s, false, false },
        { u"Ready"_s, AssistantReportBadge::chart, AssistantReportTone::dim, u"状态未知"_s, false, false },
    };
    for (const Case& c : cases) {
        const AssistantReportCardFacts facts = assistantReportCardFacts(reportRef(c.status));
        EXPECT_EQ(facts.badge, c.badge) << c.status.toStdString();
        EXPECT_EQ(facts.tone, c.tone);
        EXPECT_EQ(facts.statusText, c.text);
        EXPECT_EQ(facts.actions, c.actions);
        EXPECT_EQ(facts.pill, u"本轮 v3"_s);
        EXPECT_EQ(facts.pillHighlighted, c.highlighted);
        EXPECT_EQ(facts.accessibleName, u"报表 周报，"_s + c.text);
    }
    // Version 0 means no pill. An empty title gets a substitute in the visible title only; the
    // accessible name keeps the empty one, hence the space right before its comma.
    const AssistantReportCardFacts bare = assistantReportCardFacts(reportRef(u"ready"_s, 0, u""_s));
    EXPECT_EQ(bare.pill, std::nullopt);
    EXPECT_EQ(bare.title, u"报表"_s);
    EXPECT_EQ(bare.accessibleName, u"报表 ，可查看"_s);
    // A readable timestamp is cut to the minute and not shifted to another zone: 07:08:09Z becomes
    // 07:08. Text that is not a timestamp is shown as it came.
    EXPECT_EQ(assistantReportCardFacts(reportRef(u"ready"_s, 1, u"t"_s, u"2024-05-06T07:08:09Z"_s)).dataAsOf,
        u"数据截止 2024-05-06 07:08"_s);
    EXPECT_EQ(assistantReportCardFacts(reportRef(u"ready"_s, 1, u"t"_s, u"昨天"_s)).dataAsOf, u"数据截止 昨天"_s);

    // The degraded card drops the actions and the pill's prefix even for a "ready" report.
    const AssistantReportCardFacts degraded = assistantReportDegradedCardFacts(reportRef(u"ready"_s, 2, u""_s));
    EXPECT_EQ(degraded.pill, u"v2"_s);
    EXPECT_FALSE(degraded.pillHighlighted);
    EXPECT_EQ(degraded.statusText, u"仅桌面可查看"_s);
    EXPECT_EQ(degraded.accessibleName, u"报表 ，仅桌面可查看"_s);
    EXPECT_FALSE(degraded.actions);
}

TEST(AssistantReportCards, ActionsOpenShareAndTheirTooltips)
{
    int opened = 0;
    int shared = 0;
    AssistantReportCard card(reportRef(u"ready"_s), true, [&] { ++opened; }, [&] { ++shared; });
    card.show();
    card.activateWindow();
    // Keyboard focus works only in an active window, and every key step below depends on it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&card));
    EXPECT_EQ(card.objectName(), u"assistant-report-card-rp1"_s);
    ASSERT_TRUE(card.openAction() && card.shareAction());
    EXPECT_EQ(card.openAction()->text(), u"已打开"_s);
    EXPECT_TRUE(card.openAction()->isEnabled());
    EXPECT_EQ(card.shareAction()->toolTip(), u"分享到群"_s);
    EXPECT_GE(card.openAction()->height(), 44);
    card.openAction()->setFocus(Qt::TabFocusReason);
    // Return triggers the first button, Tab moves on and Space triggers the second. The counts of
    // exactly one show that no key reached both.
    QTest::keyClick(card.openAction(), Qt::Key_Return);
    QTest::keyClick(card.openAction(), Qt::Key_Tab);
    EXPECT_TRUE(card.shareAction()->hasFocus());
    QTest::keyClick(card.shareAction(), Qt::Key_Space);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(shared, 1);
    auto* status = card.findChild<QLabel*>(u"assistant-report-status"_s);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), u"可查看"_s);
    EXPECT_GE(card.width(), 300);
    EXPECT_LE(card.width(), 420);

    // Without a share callback the button still exists but is disabled, and the given reason
    // becomes its tooltip. With no reason either, a general text is used.
    AssistantReportCard closed(reportRef(u"empty"_s), false, [] { }, {}, u"服务端分享能力暂不可用"_s);
    EXPECT_EQ(closed.openAction()->text(), u"打开报表"_s);
    EXPECT_FALSE(closed.shareAction()->isEnabled());
    EXPECT_EQ(closed.shareAction()->toolTip(), u"服务端分享能力暂不可用"_s);
    EXPECT_EQ(assistantReportShareTooltip(false, std::nullopt), u"分享暂不可用"_s);

    AssistantReportCard failed(reportRef(u"failed"_s), false, [] { });
    // A status without actions creates no buttons at all, so callers must expect null here.
    EXPECT_EQ(failed.openAction(), nullptr);
    EXPECT_EQ(failed.shareAction(), nullptr);
    AssistantReportDegradedCard degraded(reportRef(u"ready"_s));
    EXPECT_EQ(degraded.objectName(), u"assistant-report-degraded"_s);

    ReportPill pill(u"本轮 v3"_s, true);
    EXPECT_TRUE(pill.highlighted());
    EXPECT_GT(pill.sizeHint().width(), pill.sizeHint().height());
}

} // namespace
} // namespace pelican
