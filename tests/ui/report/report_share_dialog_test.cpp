/*
 * Drives the report share dialog in a real window with synthetic clicks and keys, and checks both
 * what it shows and what its caller gets back. A widget test opens the dialog from a coroutine
 * that awaits the choice, finds the dialog again in the window's overlay layer, acts on it, then
 * runs events until the shared outcome is marked done. The text helpers are checked apart, without
 * a window. Time comes from a fake clock, so the row highlight moves when a test advances it.
 */
#include "core/spawn.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/kit/lists/painted_list_view.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/report/report_share_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

RoomForwardTarget shareTarget(const QString& id, const QString& title, bool group)
{
    RoomForwardTarget t;
    t.roomId = id;
    t.title = title;
    t.isGroup = group;
    return t;
}

class ReportShareDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(900, 700);
        window.show();
    }
    // The dialog is looked up through its route because showReportShareDialog gives the test a
    // result to await, not the widget. The first route that isn't closed decides the answer, so
    // this returns null if that route holds another kind of content.
    ReportShareDialog* openDialog() const
    {
        for (auto* entry : OverlayLayer::of(const_cast<QWidget*>(&window))->entries()) {
            auto* route = qobject_cast<ModalRoute*>(entry);
            if (route && !route->isClosed())
                return qobject_cast<ReportShareDialog*>(route->content());
        }
        return nullptr;
    }
    // Cancelling also ends with an empty roomId, so the separate flag is what tells a cancelled
    // dialog from one still open.
    struct Outcome {
        bool done = false;
        std::optional<QString> roomId;
    };
    std::shared_ptr<Outcome> open(ReportShareDialog::Inputs inputs)
    {
        auto outcome = std::make_shared<Outcome>();
        // Everything is passed as a parameter and nothing captured: parameters are kept in the
        // coroutine's frame, while captures would die with this local lambda when open returns and
        // the coroutine is still waiting.
        auto run = [](QWidget* context, ReportShareDialog::Inputs in, std::shared_ptr<Outcome> out) -> Task<> {
            auto showing = showReportShareDialog(context, std::move(in));
            out->roomId = co_await std::move(showing);
            out->done = true;
        };
        spawn(run(&window, std::move(inputs), outcome));
        test::drainEvents();
        return outcome;
    }

    test::FakeClock clock;
    QWidget window;
};

TEST(ReportShareDialogTexts, SubtitleNoteAndBadge)
{
    ReportShareDialog::Inputs in { u"周报"_s, 3, u"2025-03-01T08:30:00Z"_s, {} };
    EXPECT_EQ(ReportShareDialog::subtitleText(in), u"周报 · v3 · 数据截止 2025-03-01 08:30"_s);
    // Version 0 and an empty date each drop their part together with its separator, leaving the
    // bare title.
    in.versionNo = 0;
    in.dataAsOf.clear();
    EXPECT_EQ(ReportShareDialog::subtitleText(in), u"周报"_s);
    EXPECT_TRUE(ReportShareDialog::noteText(3).startsWith(u"群成员看到的始终是这份报表的最新版本（当前 v3），你之后"_s));
    EXPECT_TRUE(ReportShareDialog::noteText(0).startsWith(u"群成员看到的始终是这份报表的最新版本，你之后"_s));
    EXPECT_EQ(ReportShareDialog::badgeText(QString()), u"?"_s);
    EXPECT_EQ(ReportShareDialog::badgeText(u"面料群"_s), u"面"_s);
    // The emoji is a base character plus a skin tone, four UTF-16 units in all, so taking the
    // first QChar would cut it apart.
    EXPECT_EQ(ReportShareDialog::badgeText(u"👍🏽团队"_s), u"👍🏽"_s);
    EXPECT_EQ(reportShareTargetKey(u"r1"_s), u"report-share-target-r1"_s);
}

TEST_F(ReportShareDialogTest, FirstTargetIsChosenAndATapChangesIt)
{
    auto outcome = open({ u"周报"_s, 3, QString(),
        { shareTarget(u"r1"_s, u"面料群"_s, true), shareTarget(u"r2"_s, QString(), false) } });
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), u"report-share-dialog"_s);
    EXPECT_EQ(dialog->selectedRoomId(), u"r1"_s);
    EXPECT_TRUE(dialog->submitButton()->isEnabled());
    EXPECT_FALSE(dialog->submitButton()->icon().isNull());
    EXPECT_EQ(dialog->rowHighlight(0), 1.0);
    // The second target has no title, so this also shows that a row is found and chosen by its
    // room id.
    const QRect second = dialog->list()->rectOfKey(reportShareTargetKey(u"r2"_s));
    ASSERT_FALSE(second.isEmpty());
    QTest::mouseClick(dialog->list()->viewport(), Qt::LeftButton, {}, second.center());
    test::drainEvents();
    EXPECT_EQ(dialog->selectedRoomId(), u"r2"_s);
    // The highlight moves from the first row to the second over 200 ms.
    clock.advance(100);
    EXPECT_GT(dialog->rowHighlight(1), 0.2);
    EXPECT_LT(dialog->rowHighlight(1), 1.0);
    EXPECT_NEAR(dialog->rowHighlight(0) + dialog->rowHighlight(1), 1.0, 1e-9);
    // 100 + 120 = 220 ms is past the end of the 200 ms move, so the values can be compared
    // exactly.
    clock.advance(120);
    EXPECT_EQ(dialog->rowHighlight(0), 0.0);
    EXPECT_EQ(dialog->rowHighlight(1), 1.0);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->roomId, u"r2"_s);
}

TEST_F(ReportShareDialogTest, KeysChooseARoomAndTabWalksToTheButtons)
{
    auto outcome = open({ u"周报"_s, 3, QString(),
        { shareTarget(u"r1"_s, u"面料群"_s, true), shareTarget(u"r2"_s, u"辅料群"_s, true) } });
    auto* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // Without an active window QApplication::focusWidget() can be null, and the Tab steps below
    // send their keys to it.
    window.activateWindow();
    dialog->list()->setFocus();
    QTest::keyClick(dialog->list(), Qt::Key_End);
    // Return in the list chooses the row that End reached but doesn't submit, so the dialog is
    // still open for the Tab steps.
    QTest::keyClick(dialog->list(), Qt::Key_Return);
    EXPECT_EQ(dialog->selectedRoomId(), u"r2"_s);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->cancelButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->submitButton());
    QTest::keyClick(dialog->submitButton(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->roomId, u"r2"_s);
}

TEST_F(ReportShareDialogTest, WithoutTargetsOnlyCancelCloses)
{
    const struct {
        bool escape;
    } roads[] = { { false }, { true } };
    for (const auto& road : roads) {
        auto outcome = open({ u"周报"_s, 0, QString(), {} });
        auto* dialog = openDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->emptyLabel()->text(), u"暂无可分享的群"_s);
        EXPECT_FALSE(dialog->selectedRoomId());
        EXPECT_FALSE(dialog->submitButton()->isEnabled());
        // The button is disabled, so the click must leave the caller waiting; draining first gives
        // a wrongly accepted click the chance to show.
        QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
        test::drainEvents();
        EXPECT_FALSE(outcome->done);
        if (road.escape)
            QTest::keyClick(ModalRoute::of(dialog), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        ASSERT_TRUE(test::runUntil([&] { return outcome->done; }));
        EXPECT_FALSE(outcome->roomId);
    }
}

} // namespace
} // namespace pelican
