#include "native/update_idle_gate.h"

#include <gtest/gtest.h>

namespace pelican {
namespace {

UpdateIdleGateInput IdleReadyUpdate()
{
    UpdateIdleGateInput input;
    input.activitiesIdle = true;
    input.current = { true, true, false, "2.0.0", 3 };
    input.start = input.current;
    input.startActivityRevision = 5;
    input.activity = { 5, true, 0, 0, 0 };
    return input;
}

TEST(UpdateIdleGate, InstallsOnlyWhenEveryConditionHolds)
{
    const struct {
        const char* name;
        void (*change)(UpdateIdleGateInput&);
        UpdateIdleVerdict expected;
    } cases[] = {
        { "all hold", [](UpdateIdleGateInput&) {}, UpdateIdleVerdict::install },
        { "disposed", [](UpdateIdleGateInput& in) { in.disposed = true; },
            UpdateIdleVerdict::disposed },
        { "unavailable", [](UpdateIdleGateInput& in) { in.current.available = false; },
            UpdateIdleVerdict::notReady },
        { "not ready", [](UpdateIdleGateInput& in) { in.current.readyToInstall = false; },
            UpdateIdleVerdict::notReady },
        { "forced", [](UpdateIdleGateInput& in) { in.current.forceUpdate = true; },
            UpdateIdleVerdict::forced },
        { "no version", [](UpdateIdleGateInput& in) { in.current.availableVersion.reset(); },
            UpdateIdleVerdict::noVersion },
        { "version failed last",
            [](UpdateIdleGateInput& in) { in.lastFailedInstallVersion = "2.0.0"; },
            UpdateIdleVerdict::lastFailedVersion },
        { "newer build after a failed one",
            [](UpdateIdleGateInput& in) { in.lastFailedInstallVersion = "1.9.0"; },
            UpdateIdleVerdict::install },
        { "version changed since the attempt began",
            [](UpdateIdleGateInput& in) { in.current.availableVersion = "2.0.1"; },
            UpdateIdleVerdict::newCheckResult },
        { "check revision moved", [](UpdateIdleGateInput& in) { ++in.current.checkRevision; },
            UpdateIdleVerdict::newCheckResult },
        { "lease taken and released", [](UpdateIdleGateInput& in) { in.activity.revision += 2; },
            UpdateIdleVerdict::activityChanged },
        { "registry not ready", [](UpdateIdleGateInput& in) { in.activity.ready = false; },
            UpdateIdleVerdict::activityNotReady },
        { "transfer", [](UpdateIdleGateInput& in) { in.activity.transferCount = 1; },
            UpdateIdleVerdict::workOpen },
        { "draft", [](UpdateIdleGateInput& in) { in.activity.draftCount = 2; },
            UpdateIdleVerdict::workOpen },
        { "blocking operation",
            [](UpdateIdleGateInput& in) { in.activity.blockingOperationCount = 1; },
            UpdateIdleVerdict::workOpen },
        { "idle not yet announced", [](UpdateIdleGateInput& in) { in.activitiesIdle = false; },
            UpdateIdleVerdict::workOpen },
    };
    for (const auto& c : cases) {
        UpdateIdleGateInput input = IdleReadyUpdate();
        c.change(input);
        EXPECT_EQ(updateIdleVerdictName(decideUpdateIdleInstall(input, true)),
            std::string(updateIdleVerdictName(c.expected)))
            << c.name;
    }
}

TEST(UpdateIdleGate, RunnerIsAskedOnlyAfterTheClientSideHolds)
{
    UpdateIdleGateInput input = IdleReadyUpdate();
    EXPECT_EQ(checkUpdateIdle(input), UpdateIdleVerdict::install);
    EXPECT_EQ(decideUpdateIdleInstall(input, false), UpdateIdleVerdict::runnerRefused);
    input.activity.transferCount = 1;
    EXPECT_EQ(decideUpdateIdleInstall(input, false), UpdateIdleVerdict::workOpen);
}

} // namespace
} // namespace pelican
