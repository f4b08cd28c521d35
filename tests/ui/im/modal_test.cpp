/*
 * Checks modal routes from opening to answer: confirm dialogs, the model sheet, and plain widgets
 * shown with showModal. Most tests open something over a real window, find the route in the
 * window's overlay layer, act on it with synthetic input, and then await the task that carries the
 * answer. A choice gives a value, a dismissal gives Dismissed or an empty optional, and destroying
 * the window also ends the wait with an empty optional. Two tests check sheet geometry alone, and
 * the last one checks when the awaiting caller is resumed.
 */
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/overlays/confirm_dialog.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/im/model_sheet.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/kit/overlays/sheet_shell.h"
#include "ui/kit/controls/styled_button.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// The window lives inside the fixture and owns content through Qt's parent link, so content must
// not be deleted by hand.
struct ModalFixture : ::testing::Test {
    QWidget window;
    QWidget* content = new QWidget(&window);

    void SetUp() override
    {
        window.resize(800, 600);
        window.show();
    }

    ModalRoute* openRoute()
    {
        const auto entries = OverlayLayer::of(&window)->entries();
        // Walks from the newest entry back, so with stacked routes the last one opened is
        // returned. A closed route that is still listed is skipped, which lets a null result mean
        // that nothing is open.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            auto* route = qobject_cast<ModalRoute*>(*it);
            if (route && !route->isClosed())
                return route;
        }
        return nullptr;
    }
};

TEST_F(ModalFixture, ConfirmDialogAnswersConfirmCancelAndDismiss)
{
    enum class Close { Confirm, Cancel, Enter, Escape, Barrier };
    const struct {
        Close close;
        DialogAnswer expected;
    } cases[] = {
        { Close::Confirm, DialogAnswer::Confirmed },
        { Close::Cancel, DialogAnswer::Cancelled },
        { Close::Enter, DialogAnswer::Confirmed },
        { Close::Escape, DialogAnswer::Dismissed },
        { Close::Barrier, DialogAnswer::Dismissed },
    };
    // Each pass opens a fresh dialog in the same window, so a route left open by one pass would
    // make the next one work on the wrong dialog; the null check at the end of the pass rules that
    // out.
    for (const auto& c : cases) {
        auto answer = ConfirmDialog::ask(content, { QStringLiteral("归档会话"), QStringLiteral("确定归档吗？") });
        auto* route = openRoute();
        ASSERT_NE(route, nullptr);
        auto* dialog = qobject_cast<ConfirmDialog*>(route->content());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(route->geometry().contains(dialog->geometry()));
        switch (c.close) {
        case Close::Confirm:
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
            break;
        case Close::Cancel:
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            break;
        case Close::Enter:
            // The confirm button opens focused: Enter is its click.
            ASSERT_EQ(route->focusWidget(), dialog->confirmButton());
            QTest::keyClick(dialog->confirmButton(), Qt::Key_Return);
            break;
        case Close::Escape:
            QTest::keyClick(dialog->confirmButton(), Qt::Key_Escape);
            break;
        case Close::Barrier:
            // A point 5 pixels from the route's corner lies outside the dialog, so the click
            // reaches the barrier.
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
            break;
        }
        EXPECT_EQ(test::await(std::move(answer)), c.expected);
        EXPECT_EQ(openRoute(), nullptr);
    }
}

TEST_F(ModalFixture, BarrierThatIsNotDismissibleKeepsTheDialog)
{
    ConfirmDialogSpec spec { QStringLiteral("删除"), QString() };
    spec.barrierDismissible = false;
    auto answer = ConfirmDialog::ask(content, spec);
    auto* route = openRoute();
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(route, Qt::Key_Escape);
    // A wrongly accepted dismissal could arrive through the event loop, so pending events run
    // before the answer is checked as still open.
    test::drainEvents();
    EXPECT_FALSE(answer.isReady());
    EXPECT_FALSE(route->isClosed());
    // The same answer must still be usable after the two ignored attempts, so the dialog is closed
    // properly and awaited.
    QTest::mouseClick(qobject_cast<ConfirmDialog*>(route->content())->confirmButton(), Qt::LeftButton);
    EXPECT_EQ(test::await(std::move(answer)), DialogAnswer::Confirmed);
}

TEST_F(ModalFixture, RouteDestroyedWithItsWindowAnswersNothing)
{
    // Has no parent, since the test itself deletes it while the route is open. The await below
    // would hang if the route went away without ending the wait.
    auto* other = new QWidget;
    other->resize(300, 300);
    auto answer = showModal(other, new QLabel(QStringLiteral("x")));
    delete other;
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
}

TEST_F(ModalFixture, BottomSheetSitsAtTheBottomWithinItsHeightShare)
{
    // The share allows 0.6 × 600 = 360 pixels, so the 900 pixel content is cut to 360 and starts
    // at 600 − 360 = 240. The width is the window's 800, not the content's 400.
    const QRect r = ModalRoute::contentRect(QSize(800, 600), QSize(400, 900),
        ModalOptions { ModalPresentation::BottomSheet, true, 0.6 });
    EXPECT_EQ(r, QRect(0, 240, 800, 360));
    // 200 is below the limit of 360, so the content keeps its height. QRect::bottom() is top +
    // height − 1, hence 599 for a sheet that ends at the window's edge.
    const QRect small = ModalRoute::contentRect(QSize(800, 600), QSize(400, 200),
        ModalOptions { ModalPresentation::BottomSheet, true, 0.6 });
    EXPECT_EQ(small.bottom(), 599);
    EXPECT_EQ(small.height(), 200);
}

QList<ModelSheetRow*> rowsOf(ModalRoute* route)
{
    return route->content()->findChildren<ModelSheetRow*>();
}

TEST_F(ModalFixture, ModelSheetAnswersTheTappedValueAndNothingWhenClosedOtherwise)
{
    auto chosen = ModelSheet::show(content, QStringLiteral("opus"));
    auto* route = openRoute();
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->options().presentation, ModalPresentation::BottomSheet);
    EXPECT_DOUBLE_EQ(route->options().heightFactor, 0.6);
    const auto rows = rowsOf(route);
    ASSERT_EQ(rows.size(), 5);
    // Gathers each checked row, so the comparison fails on a second checked row as well as on
    // none.
    QStringList checked;
    for (auto* row : rows) {
        if (row->isSelected())
            checked << row->option().value;
    }
    EXPECT_EQ(checked, QStringList { QStringLiteral("opus") });
    // Rows are addressed by position: index 3 must stay the haiku row, or the expected value below
    // has to change with it.
    QTest::mouseClick(rows[3], Qt::LeftButton);
    EXPECT_EQ(test::await(std::move(chosen)), std::optional<QString>(QStringLiteral("haiku")));

    // No row has this value, so the sheet opens with nothing checked, and Escape must give an
    // empty answer rather than the value passed in.
    auto dismissed = ModelSheet::show(content, QStringLiteral("gpt"));
    route = openRoute();
    ASSERT_NE(route, nullptr);
    for (auto* row : rowsOf(route))
        EXPECT_FALSE(row->isSelected()) << row->option().value.toStdString();
    QTest::keyClick(route, Qt::Key_Escape);
    EXPECT_EQ(test::await(std::move(dismissed)), std::nullopt);
}

TEST(SheetShellTest, LayoutStacksHandleHeaderDividerAndBody)
{
    const auto& t = theme().sheet;
    // With a width of 400 the handle's centre is at 200, and the body fills what is left from the
    // divider down to the full height of 300.
    const auto g = SheetShell::layout(QSizeF(400, 300), QSizeF(32, 32), theme());
    EXPECT_DOUBLE_EQ(g.handle.width(), t.handle.width());
    EXPECT_DOUBLE_EQ(g.handle.center().x(), 200);
    EXPECT_LT(g.handle.bottom(), g.title.top());
    EXPECT_DOUBLE_EQ(g.title.left(), g.icon.right() + t.iconGap);
    EXPECT_LT(g.title.right(), g.trailing.left());
    EXPECT_DOUBLE_EQ(g.body.top(), g.divider.bottom());
    EXPECT_DOUBLE_EQ(g.body.bottom(), 300);
}

// The caller goes on only after the closing handler returned: its continuation may delete the
// window, route included, which must not happen while the route is still inside close().
TEST(ModalRouteTest, AnswerArrivesAfterTheCloseReturnedEvenWhenItDeletesTheWindow)
{
    auto* window = new QWidget;
    window->resize(400, 300);
    window->show();
    auto* content = new QLabel(QStringLiteral("sheet"));
    QPointer<QWidget> alive(window);
    bool closeReturned = false;
    bool answeredInside = false;
    std::optional<QVariant> answer;
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, while captures would stay in the temporary lambda, which is gone once
    // this statement ends.
    auto flow = [](QWidget* w, QWidget* c, bool* returned, bool* inside,
                    std::optional<QVariant>* out) -> Task<> {
        *out = co_await showModal(w, c);
        *inside = !*returned;
        // Runs last in the coroutine, after the answer and the flag are stored in the test's
        // locals, which outlive the window.
        delete w;
    }(window, content, &closeReturned, &answeredInside, &answer);
    // The task has already run up to its co_await when the call returned, so the route can be
    // found here.
    auto* route = ModalRoute::of(content);
    ASSERT_NE(route, nullptr);
    route->close(QVariant(QStringLiteral("ok")));
    // Set only once close() is back. A continuation run from inside close() would still read false
    // and set answeredInside.
    closeReturned = true;
    test::await(std::move(flow));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->toString(), QStringLiteral("ok"));
    EXPECT_FALSE(answeredInside);
    EXPECT_TRUE(alive.isNull());
}

} // namespace
} // namespace pelican
