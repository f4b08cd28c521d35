/*
 * Checks the contract between the code that pushes a page and the code that closes it. Each test
 * holds the awaitable from a push, ends the route in some way (a pop, a pop further down the
 * stack, deletion of the page or of the navigator) and then awaits the answer. Depth counts the
 * root, so one push makes it 2 and a stack popped as far as it goes reads 1.
 */
#include "ui/kit/navigator.h"

#include "support/event_loop.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace pelican {
namespace {

// Each test gets a fresh window, which owns the navigator as its Qt child and deletes it at the
// end.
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
    // The QVariant given to pop() is converted to the type named here, and the caller receives an
    // optional of that type.
    auto named = nav->pushFor<QString>(new QLabel);
    nav->pop(QVariant(QStringLiteral("sonnet")));
    EXPECT_EQ(test::await(std::move(named)), std::optional<QString>(QStringLiteral("sonnet")));

    auto back = nav->pushFor<QString>(new QLabel);
    nav->pop();
    EXPECT_EQ(test::await(std::move(back)), std::nullopt);
}

TEST_F(NavigatorFixture, PrincipalRoutesPopTogetherAndEachAnswersNothing)
{
    auto first = nav->push(new QLabel, { QStringLiteral("/a") });
    auto second = nav->push(new QLabel, { QStringLiteral("/b") });
    auto third = nav->push(new QLabel, { QStringLiteral("/c") });
    // One call takes the depth from 4 to 1, yet each of the three pushers still has to be answered
    // on its own.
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
    // The 7 belongs to b alone; c was only in the way, so its pusher gets nothing.
    EXPECT_EQ(test::await(std::move(c)), std::nullopt);
    EXPECT_EQ(test::await(std::move(bAnswer))->toInt(), 7);

    auto d = nav->push(new QLabel, { QStringLiteral("/d") });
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
    delete page;
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
}

TEST(NavigatorTest, DestroyedNavigatorAnswersOpenRoutesWithNothing)
{
    // Has no parent, so the test deletes it by hand. The answer outlives the navigator and must
    // still complete, or the await below would have nothing to wait for.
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
    // State is passed as pointers, not captured, because the closure is a temporary that is gone
    // before the coroutine resumes.
    auto flow = [](Navigator* n, QWidget* w, bool* returned, bool* inside,
                    std::optional<QVariant>* out) -> Task<> {
        *out = co_await n->push(new QLabel);
        *inside = !*returned;
        delete w;
    }(nav, window, &popReturned, &answeredInside, &answer);
    ASSERT_TRUE(nav->pop(QVariant(5)));
    // Set only once pop() is back. Had the continuation run inside pop(), it would have read false
    // here and recorded answeredInside as true.
    popReturned = true;
    test::await(std::move(flow));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->toInt(), 5);
    EXPECT_FALSE(answeredInside);
    EXPECT_TRUE(alive.isNull());
}

} // namespace
} // namespace pelican
