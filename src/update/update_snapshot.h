#pragma once

#include "update/update_state.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace pelican {

class CodecValue;

/// One published state of an update engine: every outcome, failures included, is a snapshot.
/// An immutable value.
struct UpdateSnapshot {
    UpdateAvailability availability = UpdateAvailability::Unavailable;
    UpdateState state = UpdateState::Idle;
    /// The installed version, "+" and the installed build ("2.3.0+57"), or the bare version
    /// when the package has no build number; empty before start.
    QString currentVersion;
    /// The feed's version, "+" and its build number.
    std::optional<QString> availableVersion;
    /// 0..1, only while `Downloading` with a known size.
    std::optional<double> progress;
    /// Local time of the last check that yielded a valid announcement.
    std::optional<QDateTime> lastSuccessfulCheckAt;
    /// Check cycles started so far: tells two results of the same state apart.
    qint64 checkRevision = 0;
    /// A machine word ("network", "downloadFailed", ...) for the failed states.
    std::optional<QString> failureKind;
    bool forceUpdate = false;

    /// `Unavailable`, `Idle`, no versions, revision 0.
    static UpdateSnapshot initial() { return {}; }

    /// The snapshot a native engine sends as a map ("state", "availability", "currentVersion",
    /// "availableVersion", "progress", "lastSuccessfulCheckAt", "checkRevision",
    /// "failureKind", "forceUpdate"). Never throws: a value of the wrong kind reads as absent,
    /// and a "state" that names no state gives `CheckFailed` and `Unavailable`.
    static UpdateSnapshot fromMap(const CodecValue& map);

    /// The same snapshot as `Available` and `CheckFailed`, every other field kept: what the
    /// controller shows when the engine call itself failed.
    UpdateSnapshot failureCopy() const;

    /// "UpdateSnapshot(availability: available, state: checking, currentVersion: 1.0+5,
    /// availableVersion: null, progress: null, checkRevision: 1, failureKind: null)", for
    /// diagnostics.
    QString toString() const;

    friend bool operator==(const UpdateSnapshot&, const UpdateSnapshot&) = default;
};

} // namespace pelican
