/*
 * Drives a Navigator through pushes and pops and checks what each pusher gets back. A push yields
 * an awaitable answer, which a pop settles with its value, or with nothing when the route closes
 * without one, its page is deleted or the navigator goes. The tests keep that answer, close the
 * route, look at the stack at once, and only then use test::await to collect the result. The later
 * tests cover a guard that can refuse a system back, and page slides stepped by a fake clock.
 */
#include "ui/kit/navigation/navigator.h"

#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/navigation/reduced_motion.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// The window is the navigator's Qt parent and deletes it, so the raw pointer needs no cleanup. The
// stack starts at depth 1, holding just the root page.
struct NavigatorFixture : ::testing::Test {
    QWidget window;
    Navigator* nav = new Navigator(new QLabel(QStringLiteral("root")), &window);
};

TEST_F(NavigatorFixture, PushedPageAnswersItsCallerWithThePopResult)
{
    auto* page = new QLabel(QStringLiteral("page"));
    auto answer = nav->push(page, { QStringLiteral("/detail") });
    EXPECT_EQ(nav->depth(), 2);
    EXPECT_EQ(nav->currentPage(), page);
    EXPECT_EQ(Navigator::of(page), nav);

    ASSERT_TRUE(Navigator::of(page)->pop(QVariant(42)));
    const auto result = test::await(std::move(answer));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->toInt(), 42);
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_FALSE(nav->pop()); // the root stays
}

TEST_F(NavigatorFixture, TypedPushConvertsOrAnswersNothing)
{
    auto named = nav->pushFor<QString>(new QLabel);
    nav->pop(QVariant(QStringLiteral("sonnet")));
    EXPECT_EQ(test::await(std::move(named)), std::optional<QString>(QStringLiteral("sonnet")));

    // A pop without a value must come back as nullopt, so the caller can tell it from an empty
    // string that was really chosen.
    auto back = nav->pushFor<QString>(new QLabel);
    nav->pop();
    EXPECT_EQ(test::await(std::move(back)), std::nullopt);
}

TEST_F(NavigatorFixture, PrincipalRoutesPopTogetherAndEachAnswersNothing)
{
    auto first = nav->push(new QLabel, { QStringLiteral("/a") });
    auto second = nav->push(new QLabel, { QStringLiteral("/b") });
    auto third = nav->push(new QLabel, { QStringLiteral("/c") });
    nav->popPrincipalRoutes();
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(nav->currentName(), QStringLiteral("/"));
    EXPECT_EQ(test::await(std::move(first)), std::nullopt);
    EXPECT_EQ(test::await(std::move(second)), std::nullopt);
    EXPECT_EQ(test::await(std::move(third)), std::nullopt);
}

TEST_F(NavigatorFixture, PopUntilAndPopPageStopAtTheRightRoute)
{
    auto a = nav->push(new QLabel, { QStringLiteral("/a") });
    auto* b = new QLabel;
    auto bAnswer = nav->push(b, { QStringLiteral("/b") });
    auto c = nav->push(new QLabel, { QStringLiteral("/c") });

    // Popping b closes c above it; b answers its own result.
    EXPECT_TRUE(nav->popPage(b, QVariant(7)));
    EXPECT_EQ(nav->currentName(), QStringLiteral("/a"));
    EXPECT_EQ(test::await(std::move(c)), std::nullopt);
    EXPECT_EQ(test::await(std::move(bAnswer))->toInt(), 7);

    auto d = nav->push(new QLabel, { QStringLiteral("/d") });
    // The route that matches stays: popping stops with "/a" on top, so the depth is 2, the root
    // and "/a".
    nav->popUntil([](const QString& name) { return name == QStringLiteral("/a"); });
    EXPECT_EQ(nav->currentName(), QStringLiteral("/a"));
    EXPECT_EQ(nav->depth(), 2);
    EXPECT_EQ(test::await(std::move(d)), std::nullopt);
    // Every pusher resumes, so no suspended push is left behind.
    EXPECT_TRUE(nav->pop());
    EXPECT_EQ(test::await(std::move(a)), std::nullopt);
}

TEST_F(NavigatorFixture, PageDeletedElsewhereLeavesTheStackAndAnswersNothing)
{
    auto* page = new QLabel;
    auto answer = nav->push(page);
    // The page goes without any pop. The depth is read before events run, so the route has to
    // leave the stack during the delete itself.
    delete page;
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
}

TEST(NavigatorTest, DestroyedNavigatorAnswersOpenRoutesWithNothing)
{
    auto* nav = new Navigator(new QLabel);
    auto answer = nav->push(new QLabel);
    delete nav;
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
}

// The pusher goes on only after pop() returned: its continuation may delete the whole window,
// which must not happen while the navigator is still inside pop().
TEST(NavigatorTest, AnswerArrivesAfterThePopReturnedEvenWhenItDeletesTheWindow)
{
    auto* window = new QWidget;
    auto* nav = new Navigator(new QLabel(QStringLiteral("root")), window);
    QPointer<QWidget> alive(window);
    bool popReturned = false;
    bool answeredInside = false;
    std::optional<QVariant> answer;
    // The lambda takes everything as parameters because they are copied into the coroutine's
    // frame; captures would die with the temporary lambda at the end of this statement. The push
    // must have happened by the time the call returns, or the pop below would find only the root.
    auto flow = [](Navigator* n, QWidget* w, bool* returned, bool* inside,
                    std::optional<QVariant>* out) -> Task<> {
        *out = co_await n->push(new QLabel);
        *inside = !*returned;
        // Deletes the navigator too, as the window's child, so neither pointer may be used after
        // the flow has run.
        delete w;
    }(nav, window, &popReturned, &answeredInside, &answer);
    ASSERT_TRUE(nav->pop(QVariant(5)));
    popReturned = true;
    test::await(std::move(flow));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->toInt(), 5);
    EXPECT_FALSE(answeredInside);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(NavigatorFixture, TheSystemBackAsksTheTopPagesGuard)
{
    auto* page = new QLabel;
    bool allow = false;
    int refused = 0;
    // The guard reads allow and refused by reference, so flipping allow later changes its answer
    // without a new guard.
    new RoutePopGuard([&] { return allow; }, [&] { ++refused; }, page);
    auto answer = nav->push(page);
    EXPECT_FALSE(nav->maybePop());
    QTest::keyClick(nav, Qt::Key_Back);
    // One refusal from maybePop() and one from the Back key make 2. The mouse's back button then
    // comes with allow set, so it pops and the count stays at 2.
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(nav->depth(), 2);
    allow = true;
    QTest::mouseClick(nav, Qt::BackButton);
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
    EXPECT_FALSE(nav->maybePop()) << "the root stays";
}

TEST(NavigatorSlide, APageSlidesInAndOutOnTheClockUnlessMotionIsReduced)
{
    for (const bool reduced : { false, true }) {
        SCOPED_TRACE(reduced ? "reduced motion" : "motion");
        test::FakeClock clock;
        QWidget window;
        window.resize(400, 600);
        new ReducedMotionScope(reduced, &window);
        auto* root = new QLabel(QStringLiteral("root"));
        auto* nav = new Navigator(root, &window);
        nav->resize(window.size());
        window.show();
        // A QPointer, because the navigator deletes the page once it has left, and the end of the
        // test checks for that.
        QPointer<QLabel> page = new QLabel(QStringLiteral("page"));
        // 240 and 200 bound the slides in and out: below, 120 + 130 = 250 passes the first and 100
        // + 110 = 210 passes the second.
        auto answer = nav->push(page, { QStringLiteral("/p"), 240, 200 });
        if (!reduced) {
            EXPECT_EQ(page->x(), 400);
            EXPECT_TRUE(root->isVisible()) << "the route below shows while the page slides";
            clock.advance(120);
            EXPECT_GT(page->x(), 0);
            // At half time an ease-out cubic has covered 1 - 0.5^3 = 0.875 of the way, which
            // leaves about 50 of the 400; a linear slide would still be at 200.
            EXPECT_LT(page->x(), 200) << "ease-out cubic";
            clock.advance(130);
        }
        EXPECT_EQ(page->x(), 0);
        EXPECT_FALSE(root->isVisible());

        ASSERT_TRUE(nav->pop());
        EXPECT_EQ(nav->depth(), 1) << "the route is gone at once";
        EXPECT_TRUE(root->isVisible());
        if (!reduced) {
            // Running the events here proves that the page outlives the pop while it slides out.
            // It ignores the mouse by then, so clicks reach the route below.
            test::drainEvents();
            ASSERT_TRUE(page);
            EXPECT_TRUE(page->testAttribute(Qt::WA_TransparentForMouseEvents));
            clock.advance(100);
            EXPECT_GT(page->x(), 0);
            clock.advance(110);
        }
        // With reduced motion the clock never advances, so running the events must be enough to
        // delete the page.
        test::drainEvents();
        EXPECT_FALSE(page);
        EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
    }
}

} // namespace
} // namespace pelican
