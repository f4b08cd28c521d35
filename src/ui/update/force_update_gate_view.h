#pragma once

#include "update/update_snapshot.h"

#include <QString>

#include <optional>

namespace pelican {

/// What the forced-update surface shows in one engine state.
struct ForceUpdateGateView {
    QString message;
    /// None: no button.
    std::optional<QString> actionLabel;
    /// The button installs the ready update (else it retries).
    bool install = false;

    static ForceUpdateGateView of(UpdateState state);
    friend bool operator==(const ForceUpdateGateView&, const ForceUpdateGateView&) = default;
};

/// True while a forced update holds the app: an available snapshot marked forced whose state is
/// neither `Latest` nor `Idle`.
bool forceUpdateGateBlocks(const UpdateSnapshot& snapshot);

/// Everything the surface shows, from the controller's state (pure).
struct ForceUpdateGateContent {
    QString title;
    /// The controller's install message when set, else the state's message.
    QString message;
    /// While downloading: the percentage ("46%"), or "正在下载…" without a known progress.
    std::optional<QString> progressText;
    std::optional<double> progress;
    std::optional<QString> actionLabel;
    bool actionEnabled = false;
    bool install = false;

    static ForceUpdateGateContent of(const UpdateSnapshot& snapshot, bool installing,
        const std::optional<QString>& installMessage, bool requiresInstallConfirmation);
};

/// `p` clamped to 0..1, times 100, rounded: "46%".
QString updatePercentText(double progress);

} // namespace pelican
