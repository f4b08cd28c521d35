/*
 * Decides whether a waiting update may install itself by running a fixed series of checks over one
 * input and stopping at the first that fails. The runner's answer is weighed last, so its refusal
 * is reported only when nothing on the client side holds the install back. Nothing is stored
 * between calls.
 */
#include "native/update_idle_gate.h"

namespace pelican {

UpdateIdleVerdict checkUpdateIdle(const UpdateIdleGateInput& input)
{
    const UpdateIdleSnapshot& now = input.current;
    if (input.disposed)
        return UpdateIdleVerdict::disposed;
    if (!now.available || !now.readyToInstall)
        return UpdateIdleVerdict::notReady;
    if (now.forceUpdate)
        return UpdateIdleVerdict::forced; // a forced update waits for the user
    if (!now.availableVersion)
        return UpdateIdleVerdict::noVersion;
    // The version is known to be set here, so an empty lastFailedInstallVersion compares unequal
    // and holds nothing back.
    if (now.availableVersion == input.lastFailedInstallVersion)
        return UpdateIdleVerdict::lastFailedVersion;
    // The same version under a different checkRevision still ends the attempt.
    if (now.availableVersion != input.start.availableVersion
        || now.checkRevision != input.start.checkRevision)
        return UpdateIdleVerdict::newCheckResult;
    // A changed revision counts even when the counts are back at zero, as after a lease taken and
    // released meanwhile.
    if (input.activity.revision != input.startActivityRevision)
        return UpdateIdleVerdict::activityChanged;
    if (!input.activity.ready)
        return UpdateIdleVerdict::activityNotReady;
    // The idle flag can lag behind the registry, so the counts are tested as well.
    if (!input.activitiesIdle || input.activity.transferCount != 0 || input.activity.draftCount != 0
        || input.activity.blockingOperationCount != 0)
        return UpdateIdleVerdict::workOpen;
    return UpdateIdleVerdict::install;
}

UpdateIdleVerdict decideUpdateIdleInstall(const UpdateIdleGateInput& input, bool runnerMayInstall)
{
    const UpdateIdleVerdict verdict = checkUpdateIdle(input);
    if (verdict != UpdateIdleVerdict::install)
        return verdict;
    return runnerMayInstall ? UpdateIdleVerdict::install : UpdateIdleVerdict::runnerRefused;
}

const char* updateIdleVerdictName(UpdateIdleVerdict verdict)
{
    switch (verdict) {
    case UpdateIdleVerdict::install:
        return "install";
    case UpdateIdleVerdict::disposed:
        return "disposed";
    case UpdateIdleVerdict::notReady:
        return "notReady";
    case UpdateIdleVerdict::forced:
        return "forced";
    case UpdateIdleVerdict::noVersion:
        return "noVersion";
    case UpdateIdleVerdict::lastFailedVersion:
        return "lastFailedVersion";
    case UpdateIdleVerdict::newCheckResult:
        return "newCheckResult";
    case UpdateIdleVerdict::activityChanged:
        return "activityChanged";
    case UpdateIdleVerdict::activityNotReady:
        return "activityNotReady";
    case UpdateIdleVerdict::workOpen:
        return "workOpen";
    case UpdateIdleVerdict::runnerRefused:
        return "runnerRefused";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}

} // namespace pelican
