#pragma once

#include <QString>

#include <optional>

namespace pelican {

/// Whether a snapshot comes from a working update engine.
enum class UpdateAvailability { Available, Unavailable };

/// Where the update cycle stands. The order is a contract: callers compare positions, and
/// `Checking` to `ReadyToInstall` are the busy states.
enum class UpdateState {
    Idle = 0, ///< started, no check has produced a result yet
    Checking = 1, ///< the feed is being read
    Found = 2, ///< the feed names a newer build; the installer step follows
    Downloading = 3, ///< the installer is being downloaded
    ReadyToInstall = 4, ///< a verified installer is in place
    Latest = 5, ///< the installed build is not older than the feed's
    CheckFailed = 6, ///< the check, the marker write, the storage or the download failed
    VerifyFailed = 7, ///< the installer was too large or its digest did not match
};

/// The answer to an update-now request.
enum class UpdateNowResult {
    Accepted, ///< the install was handed over, or a check cycle was started
    AlreadyUpdating, ///< a check, download or install is already running
    Unavailable, ///< no working update engine
    Error, ///< the engine call failed
    InstallFailed, ///< the install could not start, or was refused because work is open
    InstallPermissionRequired, ///< the platform needs the user to allow installs
};

/// The answer of an engine owner's install request.
enum class InstallOutcome {
    InvalidArtifact, ///< the runner rejected the installer path; the engine starts over
    Failed, ///< the install did not start
    PermissionRequired, ///< the platform needs the user to allow installs
};

/// True for `Checking`, `Found`, `Downloading` and `ReadyToInstall`.
bool isBusyUpdateState(UpdateState state);

/// "idle", "checking", "found", "downloading", "readyToInstall", "latest", "checkFailed",
/// "verifyFailed".
QString updateStateName(UpdateState state);
/// The state named exactly by `name`, or none.
std::optional<UpdateState> parseUpdateState(const QString& name);

/// "available" or "unavailable".
QString updateAvailabilityName(UpdateAvailability availability);

} // namespace pelican
