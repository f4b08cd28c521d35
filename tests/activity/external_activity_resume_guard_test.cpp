#include "activity/external_activity_resume_guard.h"

#include "core/errors.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

Task<int> backgroundedActivity(ExternalActivityResumeGuard* guard, bool fail)
{
    guard->noteBackgrounded();
    // Thrown after the background report, so the failing run must both lower activeCount() again
    // and still leave one resume to suppress.
    if (fail)
        throw StateError(u"picker failed"_s);
    co_return 7;
}

TEST(ExternalActivityResumeGuardTest, SuppressesOnlyTheResumeAfterAnActivityWentToTheBackground)
{
    ExternalActivityResumeGuard guard;
    guard.noteBackgrounded();
    EXPECT_FALSE(guard.consumeResumeSuppression());

    std::function<Task<int>()> picker = [&guard] { return backgroundedActivity(&guard, false); };
    EXPECT_EQ(test::await(guard.run<int>(picker)), 7);
    EXPECT_EQ(guard.activeCount(), 0);
    EXPECT_TRUE(guard.consumeResumeSuppression());
    EXPECT_FALSE(guard.consumeResumeSuppression());

    // A failing activity still ends and passes its failure on.
    std::function<Task<int>()> failing = [&guard] { return backgroundedActivity(&guard, true); };
    EXPECT_THROW(test::await(guard.run<int>(failing)), StateError);
    EXPECT_EQ(guard.activeCount(), 0);
    EXPECT_TRUE(guard.consumeResumeSuppression());
}

} // namespace
} // namespace pelican
