/*
 * Drives a people search and the opening of a chat from its results, with a fake clock for the
 * typing pause and host answers that the test gives by hand. A query waits 250 ms of fake time
 * before the host is asked, and a newer query, a blank one or a dispose makes the older outcome
 * count for nothing. Outcomes show as soon as an answer is given, so the tests check the
 * controller without running an event loop.
 */
#include "core/completer.h"
#include "core/errors.h"
#include "state/im/im_people_search_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

ImPersonOption searchPerson(const QString& principal, const QString& name = u"某人"_s)
{
    return ImPersonOption { principal, name, u"销售部"_s, std::nullopt };
}

// Host searches held until the test answers them; still waiting at the end, they fail.
struct HeldSearches {
    struct Call {
        QString query;
        Completer<QList<ImPersonOption>> answer;
    };
    ~HeldSearches()
    {
        for (auto& call : calls)
            call.answer.fail(std::make_exception_ptr(StateError(u"test ended"_s)));
    }
    ImPeopleSearchController::SearchPeople fn()
    {
        return [this](QString query) -> Task<QList<ImPersonOption>> {
            // This lambda is no coroutine: it records the call at once and leaves the waiting to
            // awaitAnswer, whose frame holds its own copy of the future and needs neither the
            // lambda nor the deque.
            calls.push_back({ query, {} });
            return awaitAnswer(calls.back().answer.future());
        };
    }
    static Task<QList<ImPersonOption>> awaitAnswer(SharedFuture<QList<ImPersonOption>> future)
    {
        co_return co_await future;
    }
    std::deque<Call> calls;
};

Task<> heldOpen(SharedFuture<> future) { co_await future; }

QStringList searchPrincipals(const QList<ImPersonOption>& options)
{
    QStringList out;
    for (const auto& option : options)
        out.append(option.principal);
    return out;
}

// The controller is declared last and so destroyed first; the host then fails its calls when no
// controller is left to hear of it.
class ImPeopleSearchControllerTest : public ::testing::Test {
protected:
    test::FakeClock clock;
    HeldSearches host;
    ImPeopleSearchController controller;
};

TEST_F(ImPeopleSearchControllerTest, OneHostSearchAfterTypingPausesAndOnlyOtherCanonicalStaff)
{
    int changes = 0;
    QObject::connect(&controller, &ChangeNotifier::changed, &controller, [&] { ++changes; });
    controller.search(u"张"_s, host.fn(), u"staff:7"_s);
    clock.advance(100);
    controller.search(u"张三"_s, host.fn(), u"staff:7"_s);
    clock.advance(100);
    // Each search starts the pause again: the host is still not asked 449 ms after the first one,
    // but is asked 250 ms after this one, with the query trimmed.
    controller.search(u" 张三丰 "_s, host.fn(), u"staff:7"_s);
    EXPECT_TRUE(controller.isSearching());
    clock.advance(249);
    EXPECT_TRUE(host.calls.empty());
    clock.advance(1);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].query, u"张三丰"_s);

    // Two of the nine pass. Dropped are the user's own staff:7, an agent, a number with a leading
    // zero, one with no number, the second staff:12, one with a leading space, and a number one
    // above the largest signed 64-bit value.
    host.calls[0].answer.complete({ searchPerson(u"staff:7"_s), searchPerson(u"agent:3"_s),
        searchPerson(u"staff:012"_s), searchPerson(u"staff:12"_s, u"第一"_s),
        searchPerson(u"staff:"_s), searchPerson(u"staff:12"_s, u"第二"_s),
        searchPerson(u" staff:13"_s), searchPerson(u"staff:9223372036854775808"_s),
        searchPerson(u"staff:99"_s) });
    EXPECT_FALSE(controller.isSearching());
    EXPECT_EQ(
        searchPrincipals(controller.results()), (QStringList { u"staff:12"_s, u"staff:99"_s }));
    EXPECT_EQ(controller.results().first().name, u"第一"_s);
    EXPECT_EQ(changes, 4);
}

TEST_F(ImPeopleSearchControllerTest, ClearingTheQueryDropsTheRunningSearch)
{
    controller.search(u"李"_s, host.fn());
    clock.advance(250);
    ASSERT_EQ(host.calls.size(), 1u);
    controller.search(u"  "_s, host.fn());
    EXPECT_FALSE(controller.isSearching());
    host.calls[0].answer.complete({ searchPerson(u"staff:5"_s) });
    EXPECT_TRUE(controller.results().isEmpty()) << "the late result is ignored";
    clock.advance(1000);
    EXPECT_EQ(host.calls.size(), 1u) << "a blank query asks nothing";

    controller.search(u"王"_s, {});
    EXPECT_FALSE(controller.isSearching()) << "no host search";

    controller.search(u"王"_s, host.fn());
    clock.advance(250);
    // Index 1, since neither the blank query nor the search without a host function reached the
    // host.
    host.calls[1].answer.fail(std::make_exception_ptr(StateError(u"down"_s)));
    EXPECT_EQ(controller.error(), u"联系人搜索失败，请重试"_s);
    EXPECT_FALSE(controller.isSearching());
    // The old error goes when the new search starts, before the host is asked.
    controller.search(u"王"_s, host.fn());
    EXPECT_EQ(controller.error(), std::nullopt);
}

TEST_F(ImPeopleSearchControllerTest, OneOpeningAtATimeAndItsFailureText)
{
    Completer<> first;
    QStringList opened;
    const auto opener = [&](QString principal) -> Task<> {
        opened.append(principal);
        return heldOpen(first.future());
    };
    auto opening = controller.open(u"staff:5"_s, opener);
    EXPECT_EQ(controller.openingPrincipal(), u"staff:5"_s);
    // This completes at once although the first opening is still held, and its opener is never
    // called.
    test::await(controller.open(u"staff:6"_s, opener));
    EXPECT_EQ(opened, QStringList { u"staff:5"_s }) << "a second pick while opening does nothing";
    first.fail(std::make_exception_ptr(StateError(u"no room"_s)));
    test::await(std::move(opening));
    EXPECT_EQ(controller.openingPrincipal(), std::nullopt);
    EXPECT_EQ(controller.error(), u"打开单聊失败，请重试"_s);

    Completer<> second;
    auto again = controller.open(u"staff:6"_s, [&](QString) { return heldOpen(second.future()); });
    controller.search(u"赵"_s, host.fn()); // typing again while the chat opens
    second.fail(std::make_exception_ptr(StateError(u"no room"_s)));
    test::await(std::move(again));
    EXPECT_EQ(controller.error(), std::nullopt) << "a newer search suppresses the failure text";
    // The failure text is suppressed, but the opening itself still has to end, or no later pick
    // could open a chat.
    EXPECT_EQ(controller.openingPrincipal(), std::nullopt);
}

TEST_F(ImPeopleSearchControllerTest, DisposeDropsLateOutcomes)
{
    controller.search(u"钱"_s, host.fn());
    clock.advance(250);
    controller.dispose();
    host.calls[0].answer.complete({ searchPerson(u"staff:5"_s) });
    EXPECT_TRUE(controller.results().isEmpty());
    // A disposed controller starts no new search either, even once the pause has long passed.
    controller.search(u"孙"_s, host.fn());
    clock.advance(1000);
    EXPECT_EQ(host.calls.size(), 1u);
}

} // namespace
} // namespace pelican
