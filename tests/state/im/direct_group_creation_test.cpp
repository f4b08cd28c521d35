/*
 * Tests the bookkeeping for a group started from a direct chat whose agent may still have to be
 * added. The registry holds the current outcome of a room and compares instances by pointer, so a
 * caller with an outdated outcome cannot overwrite a newer one. A retry builds on that: it
 * confirms an unknown result against the roster, shows the outcome as Adding while the add runs,
 * then clears it or replaces it with the failure. RetryHarness supplies the callbacks from a real
 * registry and scripted flags, and the tests check the result, the registry and the call counts.
 */
#include "state/im/direct_group_creation.h"

#include "core/completer.h"
#include "protocol/im/im_api_exception.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using AddState = DirectGroupAgentAddState;
using RetryResult = DirectGroupAgentRetryResult;

// Everything but the state and the two room ids is fixed, so outcomes differ only where a test
// says so. The notice is filled in to show later whether a step kept, replaced or dropped it.
DirectGroupCreationOutcome outcomeOf(AddState state, const char* room = "g1", const char* source = "d1")
{
    DirectGroupCreationOutcome o;
    o.sourceRoomId = QString::fromLatin1(source);
    o.roomId = QString::fromLatin1(room);
    o.agentId = u"bot"_s;
    o.agentName = u"助理"_s;
    o.requestId = u"0123456789abcdef0123456789abcdef"_s;
    o.agentState = state;
    o.notice = u"旧提示"_s;
    return o;
}

TEST(DirectGroupCreationRegistryTest, SourceLinksAndInstanceReplacement)
{
    DirectGroupCreationRegistry registry;
    const auto first = makeDirectGroupOutcome(outcomeOf(AddState::NotRequested, "g1"));
    registry.remember(first);
    EXPECT_EQ(registry.pendingForSource(u"d1"_s), first);
    EXPECT_TRUE(registry.containsRoom(u"g1"_s));

    // A copy with equal fields at another address, to show that the comparison is by pointer and
    // not by value.
    const auto lookalike = makeDirectGroupOutcome(*first);
    EXPECT_FALSE(registry.replaceIfCurrent(lookalike, makeDirectGroupOutcome(*first))) << "an equal value is not the instance";
    // The current instance is passed this time, so the refusals here and below come from the
    // replacement alone: it may not move the outcome to another room or another source.
    EXPECT_FALSE(registry.replaceIfCurrent(first, makeDirectGroupOutcome(outcomeOf(AddState::Added, "g2"))))
        << "another room";
    EXPECT_FALSE(registry.replaceIfCurrent(first, makeDirectGroupOutcome(outcomeOf(AddState::Added, "g1", "d9"))))
        << "another source";
    const auto visible = makeDirectGroupOutcome(first->afterRoomBecomesVisible());
    EXPECT_TRUE(registry.replaceIfCurrent(first, visible));
    EXPECT_EQ(registry.outcomeForRoom(u"g1"_s), visible);

    // A second group started from the same chat moves the link; forgetting the first keeps it.
    const auto second = makeDirectGroupOutcome(outcomeOf(AddState::NotRequested, "g2"));
    registry.remember(second);
    EXPECT_TRUE(registry.removeRoom(u"g1"_s));
    EXPECT_FALSE(registry.removeRoom(u"g1"_s));
    EXPECT_EQ(registry.pendingForSource(u"d1"_s), second);

    // Opening drops the link from the source chat only. The room keeps its outcome, so a pending
    // agent can still be followed up there.
    registry.markSourceOpened(*second);
    EXPECT_FALSE(registry.pendingForSource(u"d1"_s)) << "once opened, a new start creates a new group";
    EXPECT_TRUE(registry.containsRoom(u"g2"_s));
    registry.clear();
    EXPECT_FALSE(registry.containsRoom(u"g2"_s));
}

TEST(DirectGroupCreationOutcomeTest, CopiesStagesAndTexts)
{
    const auto failed = outcomeOf(AddState::Failed);
    EXPECT_TRUE(failed.hasPendingAgent());
    // An empty notice argument means "leave as it is", as the plain copyWith below shows, so
    // removing the notice needs the separate flag.
    EXPECT_EQ(failed.copyWith(AddState::Adding, std::nullopt, true).notice, std::nullopt);
    EXPECT_EQ(failed.copyWith(std::nullopt, u"新"_s).notice, u"新"_s);
    EXPECT_EQ(failed.copyWith().notice, u"旧提示"_s);
    // The state does not count towards the identity of an operation, but the request id does:
    // Added and Failed match here, while a changed id does not.
    EXPECT_TRUE(failed.copyWith(AddState::Added).sameAgentOperationAs(failed));
    auto otherRequest = failed;
    otherRequest.requestId = u"ffffffffffffffffffffffffffffffff"_s;
    EXPECT_FALSE(otherRequest.sameAgentOperationAs(failed));

    // The expected result for each agent state once the room is visible. The old notice survives
    // only for Failed and Unknown, the two states that still need attention from the user.
    struct Case {
        AddState state;
        bool keepsNotice;
        DirectGroupCreationStage stage;
    } const stages[] = {
        { AddState::Adding, false, DirectGroupCreationStage::AddingAgent },
        { AddState::Failed, true, DirectGroupCreationStage::CompletedWithAgentFailure },
        { AddState::Unknown, true, DirectGroupCreationStage::CompletedWithAgentUnknown },
        { AddState::NotRequested, false, DirectGroupCreationStage::Completed },
        { AddState::Added, false, DirectGroupCreationStage::Completed },
    };
    for (const auto& c : stages) {
        const auto visible = outcomeOf(c.state).afterRoomBecomesVisible();
        EXPECT_EQ(visible.notice.has_value(), c.keepsNotice) << int(c.state);
        EXPECT_EQ(visible.agentState, c.state);
        EXPECT_EQ(visible.stage(true), c.stage) << int(c.state);
        // Visibility outranks the agent state: as long as the room is not visible, all five states
        // report the same stage.
        EXPECT_EQ(visible.stage(false), DirectGroupCreationStage::CreatedButNotVisible);
    }

    // Without a notice of its own, a failed outcome has to fall back to the standard text.
    auto failedPlain = failed;
    failedPlain.notice.reset();
    // The rows show which input wins. A present agent yields the joined text even for Unknown. A
    // failed outcome prefers its own notice. An absent agent with an Unknown state is worded by
    // whether the roster is loaded, and the notice those outcomes also carry is not shown.
    struct Text {
        DirectGroupCreationOutcome outcome;
        bool present;
        bool loaded;
        QString text;
    } const texts[] = {
        { outcomeOf(AddState::Added), false, false, u"群聊已创建，Agent 已加入"_s },
        { outcomeOf(AddState::Unknown), true, false, u"群聊已创建，Agent 已加入"_s },
        { failed, false, true, u"旧提示"_s },
        { failedPlain, false, true, u"群聊已创建，Agent 添加失败，可在聊天信息中重试"_s },
        { outcomeOf(AddState::Unknown), false, true, u"群聊已创建，Agent 暂未加入，可在聊天信息中重试"_s },
        { outcomeOf(AddState::Unknown), false, false, u"群聊已创建，正在确认 Agent 是否已加入"_s },
        { outcomeOf(AddState::NotRequested), false, false, u"群聊已创建"_s },
    };
    for (const auto& t : texts)
        EXPECT_EQ(directGroupOutcomeText(t.outcome, t.present, t.loaded), t.text) << t.text.toStdString();
}

/// The caller's side of a retry: a registry, a roster and an add that the test scripts.
struct RetryHarness {
    DirectGroupCreationRegistry registry;
    // This flag and the next are the roster as the retry sees it. The three refresh flags script
    // how a refresh changes it.
    bool agentMember = false;
    bool membersLoaded = true;
    bool refreshFails = false;
    bool refreshLoads = false;
    bool refreshAddsAgent = false;
    int adds = 0;
    int refreshes = 0;
    // Succeeds at once by default. Tests replace it to fail or to pause in the middle of the add.
    std::function<Task<>()> add = [] () -> Task<> { co_return; };

    DirectGroupOutcomePtr hold(AddState state)
    {
        // Each call creates a new instance for the same room, so a pointer from an earlier call is
        // outdated from then on.
        auto outcome = makeDirectGroupOutcome(outcomeOf(state));
        registry.remember(outcome);
        return outcome;
    }

    // The callbacks capture this harness by pointer, so it must stay alive and in place until the
    // retry has finished.
    DirectGroupAgentRetryOps ops()
    {
        DirectGroupAgentRetryOps o;
        o.addAgent = [this]() -> Task<> {
            // Counted before the scripted add runs, so an add that fails counts too.
            ++adds;
            return add();
        };
        o.agentIsActiveMember = [this] { return agentMember; };
        o.clearIfCurrent = [this](const DirectGroupOutcomePtr& x) {
            // The pointer check comes first, so an outcome that has been replaced in the meantime
            // is never removed.
            return registry.outcomeForRoom(x->roomId) == x && registry.removeRoom(x->roomId);
        };
        o.isCurrent = [this](const DirectGroupOutcomePtr& x) { return registry.outcomeForRoom(x->roomId) == x; };
        o.replaceIfCurrent = [this](const DirectGroupOutcomePtr& old, DirectGroupOutcomePtr next) {
            return registry.replaceIfCurrent(old, std::move(next));
        };
        o.refreshRoster = [this]() -> Task<> {
            // Counted before the failure check, so a failed refresh counts too. A failure also
            // leaves both roster flags as they were.
            ++refreshes;
            if (refreshFails)
                throw ImApiException(ImErrorKind::Network);
            if (refreshLoads)
                membersLoaded = true;
            if (refreshAddsAgent)
                agentMember = true;
            co_return;
        };
        o.membersLoaded = [this] { return membersLoaded; };
        return o;
    }

    RetryResult retry(const DirectGroupOutcomePtr& outcome) { return test::await(retryPendingDirectGroupAgent(outcome, ops())); }
};

TEST(DirectGroupAgentRetryTest, NothingToRetryOrAlreadyThere)
{
    // None of these states leaves anything to retry: no agent was asked for, it has joined, or an
    // add is already running.
    for (const AddState state : { AddState::NotRequested, AddState::Added, AddState::Adding }) {
        RetryHarness h;
        EXPECT_EQ(h.retry(h.hold(state)), RetryResult::Ignored);
        EXPECT_EQ(h.adds, 0);
    }
    RetryHarness member;
    // The roster already lists the agent, so the retry forgets the pending outcome without sending
    // another add.
    member.agentMember = true;
    EXPECT_EQ(member.retry(member.hold(AddState::Failed)), RetryResult::Reconciled);
    EXPECT_FALSE(member.registry.containsRoom(u"g1"_s));
    EXPECT_EQ(member.adds, 0);

    RetryHarness stale;
    const auto held = stale.hold(AddState::Failed);
    // Replaces the held outcome with an equal one, which is enough to make the first pointer
    // outdated.
    stale.hold(AddState::Failed);
    EXPECT_EQ(stale.retry(held), RetryResult::Ignored) << "the registry holds another instance";
}

TEST(DirectGroupAgentRetryTest, AnUnknownResultWaitsForTheRoster)
{
    // An unknown add may have gone through, so the retry must not add again until a loaded roster
    // shows the agent missing. Here the refresh throws, so it keeps waiting.
    RetryHarness failing;
    failing.membersLoaded = false;
    failing.refreshFails = true;
    EXPECT_EQ(failing.retry(failing.hold(AddState::Unknown)), RetryResult::WaitingForRoster);
    EXPECT_EQ(failing.adds, 0);

    // The refresh itself succeeds, but the roster still does not count as loaded, which has to be
    // treated like a failure.
    RetryHarness stillLoading;
    stillLoading.membersLoaded = false;
    EXPECT_EQ(stillLoading.retry(stillLoading.hold(AddState::Unknown)), RetryResult::WaitingForRoster);
    EXPECT_EQ(stillLoading.refreshes, 1);

    RetryHarness arrived;
    arrived.membersLoaded = false;
    arrived.refreshLoads = true;
    arrived.refreshAddsAgent = true;
    EXPECT_EQ(arrived.retry(arrived.hold(AddState::Unknown)), RetryResult::Reconciled);
    EXPECT_EQ(arrived.adds, 0);

    // The roster loads without the agent, so the add goes ahead. The agent is still not listed
    // after the second refresh, yet the result is Added: it rests on the add succeeding.
    RetryHarness loaded;
    loaded.membersLoaded = false;
    loaded.refreshLoads = true;
    EXPECT_EQ(loaded.retry(loaded.hold(AddState::Unknown)), RetryResult::Added);
    EXPECT_EQ(loaded.adds, 1);
    EXPECT_EQ(loaded.refreshes, 2) << "once to confirm the roster, once after the add";
    EXPECT_FALSE(loaded.registry.containsRoom(u"g1"_s));
}

TEST(DirectGroupAgentRetryTest, AddFailuresBecomeFailedOrUnknown)
{
    // Of these four failures only the denied capability is a definite refusal and becomes Failed.
    // The others leave open whether the add took effect, so they become Unknown, even the one with
    // status 400.
    struct Case {
        const char* what;
        std::function<void()> fail;
        RetryResult result;
        AddState state;
        QString notice;
    } const cases[] = {
        { "capability", [] { throw ImApiException(ImErrorKind::CapabilityDenied, 403); }, RetryResult::Failed, AddState::Failed,
            u"群聊已创建，但当前账号无权添加 Agent"_s },
        { "network", [] { throw ImApiException(ImErrorKind::Network); }, RetryResult::Unknown, AddState::Unknown,
            u"Agent 添加结果待确认，请刷新成员后再试"_s },
        { "unknown kind", [] { throw ImApiException(ImErrorKind::Unknown, 400); }, RetryResult::Unknown, AddState::Unknown,
            u"Agent 添加结果待确认，请刷新成员后再试"_s },
        { "other error", [] { throw std::runtime_error("x"); }, RetryResult::Unknown, AddState::Unknown,
            u"Agent 添加结果待确认，请刷新成员后再试"_s },
    };
    for (const auto& c : cases) {
        RetryHarness h;
        h.add = [&c]() -> Task<> {
            c.fail();
            // Never reached, as `fail` throws, but it makes the lambda a coroutine, so the
            // exception travels in the task like that of a real add.
            co_return;
        };
        EXPECT_EQ(h.retry(h.hold(AddState::Failed)), c.result) << c.what;
        const auto held = h.registry.outcomeForRoom(u"g1"_s);
        ASSERT_TRUE(held) << c.what;
        EXPECT_EQ(held->agentState, c.state) << c.what;
        EXPECT_EQ(held->notice, c.notice) << c.what;
        EXPECT_EQ(held->requestId, u"0123456789abcdef0123456789abcdef"_s) << "the same request id every time";
    }
}

TEST(DirectGroupAgentRetryTest, AnOutcomeReplacedWhileTheAddRunsIsLeftAlone)
{
    // Both endings of the add are tried, since a late success must be discarded just like a late
    // failure.
    for (const bool addFails : { false, true }) {
        RetryHarness h;
        Completer<> gate;
        AddState seen = AddState::NotRequested;
        // After the pause the coroutine still reads its captures, so the closure has to live that
        // long. `h.add` holds it until the end of the loop body.
        h.add = [&]() -> Task<> {
            seen = h.registry.outcomeForRoom(u"g1"_s)->agentState;
            auto wait = gate.future();
            co_await wait;
            if (addFails)
                throw ImApiException(ImErrorKind::CapabilityDenied);
        };
        // Not awaited yet: the retry runs by itself as far as the gate, which lets the test
        // replace the outcome in the middle of the add.
        auto retry = retryPendingDirectGroupAgent(h.hold(AddState::Failed), h.ops());
        EXPECT_EQ(seen, AddState::Adding) << "the registry shows the add while it runs";
        const auto newer = h.hold(AddState::Unknown);
        gate.complete();
        EXPECT_EQ(test::await(std::move(retry)), RetryResult::Ignored);
        EXPECT_EQ(h.registry.outcomeForRoom(u"g1"_s), newer);
        // An ignored result must not touch the roster either, so no refresh follows the add.
        EXPECT_EQ(h.refreshes, 0);
    }
}

} // namespace
} // namespace pelican
