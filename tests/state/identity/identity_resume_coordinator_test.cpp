/*
 * Tests how a stored session is resumed: suspend, fetch the identity, then apply it, invalidate
 * the session or schedule another try. The fixture hands the coordinator steps that only log their
 * names, and each fetch adds a completer to answers, so a test decides when and how a fetch ends.
 * A fake clock moves the retry delays forward without real waiting.
 */
#include "state/identity/identity_resume_coordinator.h"

#include "auth/signin/identity_api_exception.h"
#include "auth/identity/identity_fixtures.h"
#include "core/completer.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

// Holds its own copy of the future, so the wait does not depend on the caller's temporary.
Task<Me> resumeFetch(SharedFuture<Me> answer)
{
    co_return co_await answer;
}

Task<> resumeStepDone()
{
    co_return;
}

class IdentityResumeCoordinatorTest : public ::testing::Test {
protected:
    IdentityResumeCoordinatorTest()
        : coordinator(IdentityResumeRefresher([this] {
            calls << u"fetch"_s;
            // Each fetch gets its own completer, so answers.back() is the one that belongs to the
            // newest attempt.
            answers.emplace_back();
            return resumeFetch(answers.back().future());
        }),
            steps())
    {
    }

    IdentityResumeCoordinator::Steps steps()
    {
        IdentityResumeCoordinator::Steps s;
        s.suspendForRefresh = [this](StoredAppSession) {
            calls << u"suspend"_s;
            return resumeStepDone();
        };
        s.applyRefreshed = [this](StoredAppSession r) {
            calls << u"apply "_s + r.me.principal.sub;
            return resumeStepDone();
        };
        s.invalidate = [this] {
            calls << u"invalidate"_s;
            return resumeStepDone();
        };
        s.retryScheduled = [this] { calls << u"retry due"_s; };
        return s;
    }

    // Builds a fresh session from the same fixture each time; its principal is staff:42.
    StoredAppSession session() const
    {
        return *StoredAppSession::fromLoginResult(test::v2Login(test::kStaffMeJson));
    }
    // Fails the newest fetch only; one must have started, or answers is empty.
    void fail(IdentityApiErrorKind kind)
    {
        answers.back().fail(std::make_exception_ptr(IdentityApiException(kind)));
    }

    // Declaration order matters: the coordinator comes last, so the clock, the log and the answers
    // its callbacks use exist before it and are destroyed after it.
    test::FakeClock clock;
    QStringList calls;
    std::deque<Completer<Me>> answers;
    IdentityResumeCoordinator coordinator;
};

TEST_F(IdentityResumeCoordinatorTest, ARetryNowDuringAnAttemptJoinsIt)
{
    auto first = coordinator.resume(session());
    // The second call adds neither a suspend nor a fetch, and the single answer below finishes
    // both tasks with one apply.
    auto joined = coordinator.retryNow(session());
    EXPECT_EQ(calls, (QStringList { u"suspend"_s, u"fetch"_s }));
    answers.back().complete(session().me);
    test::await(std::move(first));
    test::await(std::move(joined));
    EXPECT_EQ(calls, (QStringList { u"suspend"_s, u"fetch"_s, u"apply staff:42"_s }));
}

TEST_F(IdentityResumeCoordinatorTest, RejectionsInvalidateAndOtherFailuresRetryWithGrowingDelays)
{
    // The flag says whether the kind ends the session. Only Unauthorized and Forbidden do; the
    // other three leave it in place and set a retry.
    const std::pair<IdentityApiErrorKind, bool> kinds[] = {
        { IdentityApiErrorKind::Unauthorized, true }, { IdentityApiErrorKind::Forbidden, true },
        { IdentityApiErrorKind::Network, false }, { IdentityApiErrorKind::Contract, false },
        { IdentityApiErrorKind::RateLimited, false },
    };
    for (const auto& [kind, rejects] : kinds) {
        calls.clear();
        auto attempt = coordinator.resume(session());
        fail(kind);
        test::await(std::move(attempt));
        EXPECT_EQ(calls.contains(u"invalidate"_s), rejects);
        EXPECT_EQ(coordinator.hasPendingRetry(), !rejects);
        // The home page hears of the failed attempt only when another one is due.
        EXPECT_EQ(calls.contains(u"retry due"_s), !rejects);
        // Drops the retry that a non-rejecting kind left behind, so the next kind starts without
        // it.
        coordinator.cancel();
    }

    // Another principal for the same session is a rejection too.
    calls.clear();
    auto attempt = coordinator.resume(session());
    Me other = session().me;
    // The fetch itself succeeds here, but it answers staff:43 for a session of staff:42.
    other.principal.sub = u"staff:43"_s;
    answers.back().complete(other);
    test::await(std::move(attempt));
    EXPECT_EQ(calls.last(), u"invalidate"_s);

    // retryNow keeps the count, so the next failure waits the next longer delay.
    attempt = coordinator.resume(session());
    fail(IdentityApiErrorKind::Network);
    test::await(std::move(attempt));
    attempt = coordinator.retryNow(session());
    fail(IdentityApiErrorKind::Network);
    test::await(std::move(attempt));
    EXPECT_EQ(coordinator.attempts(), 2);
    const auto fetches = calls.count(u"fetch"_s);
    // After two failures the delay is 5000 ms: nothing is fetched at 4999, and one more
    // millisecond starts exactly one fetch.
    clock.advance(4999);
    EXPECT_EQ(calls.count(u"fetch"_s), fetches);
    clock.advance(1);
    EXPECT_EQ(calls.count(u"fetch"_s), fetches + 1);

    // A cancel stops the late answer from acting or rescheduling.
    coordinator.cancel();
    // This fails the fetch that the timer has just started, which was still open when cancel ran.
    fail(IdentityApiErrorKind::Network);
    test::drainEvents();
    EXPECT_FALSE(coordinator.hasPendingRetry());
    EXPECT_EQ(coordinator.attempts(), 0);
}

} // namespace
} // namespace pelican
