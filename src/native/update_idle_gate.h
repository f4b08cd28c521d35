#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// The rule that decides whether a ready update may be installed on its own while the user is
/// idle. Standard C++ only, so the update controller and the native check program share it.
namespace pelican {

/// What the gate reads of one update snapshot.
struct UpdateIdleSnapshot {
    bool available = false; ///< availability is "available"
    bool readyToInstall = false; ///< state is "readyToInstall"
    bool forceUpdate = false;
    std::optional<std::string> availableVersion;
    std::int64_t checkRevision = 0;
};

/// What the gate reads of one activity registry snapshot.
struct UpdateIdleActivity {
    std::int64_t revision = 0;
    bool ready = false;
    std::int64_t transferCount = 0;
    std::int64_t draftCount = 0;
    std::int64_t blockingOperationCount = 0;
};

/// Everything one evaluation looks at: the snapshots taken when the attempt began and now.
struct UpdateIdleGateInput {
    bool disposed = false;
    /// The controller's view from the registry's last notification (which announces the change
    /// that leaves no work open only after a delay).
    bool activitiesIdle = false;
    UpdateIdleSnapshot start;
    UpdateIdleSnapshot current;
    std::optional<std::string> lastFailedInstallVersion;
    std::int64_t startActivityRevision = 0;
    UpdateIdleActivity activity;
};

/// The outcome: `install`, or the first condition that holds the install back.
enum class UpdateIdleVerdict {
    install,
    disposed,
    notReady,
    forced,
    noVersion,
    lastFailedVersion,
    newCheckResult,
    activityChanged,
    activityNotReady,
    workOpen,
    runnerRefused,
};

/// The client-side half of the gate (the idle guard the controller re-checks after every wait):
/// a ready, unforced update with a version other than the last failed one, no new check result
/// and no lease taken or released since the attempt began, and a ready registry with no
/// transfer, draft or blocking operation open.
UpdateIdleVerdict checkUpdateIdle(const UpdateIdleGateInput& input);

/// The whole gate: the client-side half, then the runner's answer to "may install now".
UpdateIdleVerdict decideUpdateIdleInstall(const UpdateIdleGateInput& input, bool runnerMayInstall);

/// Machine word of a verdict ("install", "workOpen", ...), for check output and tests.
const char* updateIdleVerdictName(UpdateIdleVerdict verdict);

} // namespace pelican
