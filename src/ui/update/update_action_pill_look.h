#pragma once

#include "update/update_snapshot.h"

#include <QString>

#include <optional>

namespace pelican {

/// What the rail's update pill shows.
struct UpdateActionPillSpec {
    QString label;
    /// The pill can be pressed.
    bool enabled = false;
    /// 0..1 while downloading with a known size.
    std::optional<double> progress;
    /// The pill stands for installing the ready update.
    bool installStep = false;

    friend bool operator==(const UpdateActionPillSpec&, const UpdateActionPillSpec&) = default;
};

/// The pill of an available snapshot in `Found`, `Downloading` or `ReadyToInstall`; none (the
/// slot stays empty) otherwise. `busy`: a press has not shown its effect yet, or a confirmed
/// install is being handed over.
std::optional<UpdateActionPillSpec> updateActionPillSpecFor(const UpdateSnapshot& snapshot,
    bool hasMessage, bool busy, bool requiresInstallConfirmation);

/// The tooltip and accessible name of the pill `spec` shows for `snapshot`.
QString updateActionPillSemanticLabel(const UpdateSnapshot& snapshot, const UpdateActionPillSpec& spec);

} // namespace pelican
