// Runs the update idle gate through twelve cases: one where every condition holds and one for
// each condition that must hold the automatic install back.

#include "native/update_idle_gate.h"

#include <cstdio>
#include <cstring>

using namespace pelican;

namespace {

// The baseline that the table's cases alter. It has to pass the gate by itself, or a case could
// get its verdict from some other condition. The work counts are not set here, so they rest on the
// defaults of the input type.
UpdateIdleGateInput IdleReadyUpdate()
{
    UpdateIdleGateInput input;
    input.activitiesIdle = true;
    input.current.available = true;
    input.current.readyToInstall = true;
    input.current.availableVersion = "1.4.0";
    input.current.checkRevision = 7;
    // Copied only once `current` is complete, so both snapshots agree on revision 7. A case that
    // sets `current.checkRevision` to 8 leaves `start` at 7, and that difference is what the gate
    // must notice.
    input.start = input.current;
    input.lastFailedInstallVersion = "1.3.9";
    input.startActivityRevision = 12;
    input.activity.revision = 12;
    input.activity.ready = true;
    return input;
}

// `change` is a plain function pointer, so the lambdas in the table must capture nothing.
struct GateCase {
    const char* name;
    void (*change)(UpdateIdleGateInput&);
    bool runnerMayInstall;
    UpdateIdleVerdict expected;
};

// A case alters at most one field, or only the runner's answer, so a wrong verdict points to one
// condition. No case breaks two at once, so the precedence between verdicts is not fixed here.
const GateCase kCases[] = {
    { "idle ready update installs", [](UpdateIdleGateInput&) {}, true, UpdateIdleVerdict::install },
    { "update not ready to install waits",
        [](UpdateIdleGateInput& in) { in.current.readyToInstall = false; }, true,
        UpdateIdleVerdict::notReady },
    { "forced update waits for the user",
        [](UpdateIdleGateInput& in) { in.current.forceUpdate = true; }, true,
        UpdateIdleVerdict::forced },
    { "update without a version waits",
        [](UpdateIdleGateInput& in) { in.current.availableVersion.reset(); }, true,
        UpdateIdleVerdict::noVersion },
    { "last failed version is not retried",
        [](UpdateIdleGateInput& in) { in.lastFailedInstallVersion = "1.4.0"; }, true,
        UpdateIdleVerdict::lastFailedVersion },
    { "new check result cancels the attempt",
        [](UpdateIdleGateInput& in) { in.current.checkRevision = 8; }, true,
        UpdateIdleVerdict::newCheckResult },
    { "lease taken or released cancels the attempt",
        [](UpdateIdleGateInput& in) { in.activity.revision = 13; }, true,
        UpdateIdleVerdict::activityChanged },
    { "registry not ready waits", [](UpdateIdleGateInput& in) { in.activity.ready = false; }, true,
        UpdateIdleVerdict::activityNotReady },
    { "open transfer waits", [](UpdateIdleGateInput& in) { in.activity.transferCount = 1; }, true,
        UpdateIdleVerdict::workOpen },
    { "open draft waits", [](UpdateIdleGateInput& in) { in.activity.draftCount = 1; }, true,
        UpdateIdleVerdict::workOpen },
    { "open blocking operation waits",
        [](UpdateIdleGateInput& in) { in.activity.blockingOperationCount = 1; }, true,
        UpdateIdleVerdict::workOpen },
    { "runner refusal waits", [](UpdateIdleGateInput&) {}, false,
        UpdateIdleVerdict::runnerRefused },
};

} // namespace

int main()
{
    for (const GateCase& gateCase : kCases) {
        // A new input per case keeps one change from leaking into the next.
        UpdateIdleGateInput input = IdleReadyUpdate();
        gateCase.change(input);
        const UpdateIdleVerdict verdict = decideUpdateIdleInstall(input, gateCase.runnerMayInstall);
        if (verdict != gateCase.expected) {
            std::fprintf(stderr, "FAIL: %s (expected %s, got %s)\n", gateCase.name,
                updateIdleVerdictName(gateCase.expected), updateIdleVerdictName(verdict));
            return 1;
        }
    }
    // Ties the table's length to the 12 in the message below; a new case needs both numbers
    // changed.
    static_assert(sizeof(kCases) / sizeof(kCases[0]) == 12);
    std::printf("update_idle_gate: 12 cases passed\n");
    return 0;
}
