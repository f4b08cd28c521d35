#include "ui/kit/navigator.h"

#include "support/event_loop.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace pelican {
namespace {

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

    nav->push(new QLabel, { QStringLiteral("/d") });
    nav->popUntil([](const QString& name) { return name == QStringLiteral("/a"); });
    EXPECT_EQ(nav->currentName(), QStringLiteral("/a"));
    EXPECT_EQ(nav->depth(), 2);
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
    auto* nav = new Navigator(new QLabel);
    auto answer = nav->push(new QLabel);
    delete nav;
    EXPECT_EQ(test::await(std::move(answer)), std::nullopt);
}

} // namespace
} // namespace pelican
