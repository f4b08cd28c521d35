/*
 * Turns an update snapshot into what the rail's pill displays, with pure functions that keep no
 * state. The first decides whether there is a pill at all and picks its label, pressability and
 * progress. The second words the tooltip from the same snapshot and the spec made from it, so both
 * arguments must belong together.
 */
#include "ui/update/update_action_pill_look.h"

#include "ui/update/force_update_gate_view.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

std::optional<UpdateActionPillSpec> updateActionPillSpecFor(const UpdateSnapshot& snapshot,
    bool hasMessage, bool busy, bool requiresInstallConfirmation)
{
    if (snapshot.availability != UpdateAvailability::Available)
        return std::nullopt;
    switch (snapshot.state) {
    case UpdateState::Found:
        if (busy)
            return UpdateActionPillSpec { u"下载中…"_s, false, std::nullopt, false };
        return UpdateActionPillSpec { u"更新"_s, true, std::nullopt, false };
    case UpdateState::Downloading:
        // A missing or NaN fraction gives the plain label without progress: std::clamp would let a
        // NaN through to the painted bar.
        if (!snapshot.progress || std::isnan(*snapshot.progress))
            return UpdateActionPillSpec { u"下载中…"_s, false, std::nullopt, false };
        return UpdateActionPillSpec { updatePercentText(*snapshot.progress), false,
            std::clamp(*snapshot.progress, 0.0, 1.0), false };
    case UpdateState::ReadyToInstall:
        if (!requiresInstallConfirmation) {
            return UpdateActionPillSpec { busy ? u"正在更新…"_s : u"重启更新"_s, !busy, std::nullopt, true };
        }
        // Busy is tested before the message, so the retry wording appears only while the pill can
        // be pressed.
        return UpdateActionPillSpec { busy ? u"正在启动安装…"_s
                : hasMessage                ? u"重试更新"_s
                                            : u"重启并更新"_s,
            !busy, std::nullopt, true };
    default:
        return std::nullopt;
    }
}

QString updateActionPillSemanticLabel(const UpdateSnapshot& snapshot, const UpdateActionPillSpec& spec)
{
    switch (snapshot.state) {
    case UpdateState::Found: {
        if (!spec.enabled)
            return u"正在开始下载更新"_s;
        // A version of nothing but spaces counts as missing, which avoids a label ending in a
        // blank.
        const QString version = snapshot.availableVersion.value_or(QString()).trimmed();
        return version.isEmpty() ? u"立即更新"_s : u"立即更新到 "_s + version;
    }
    case UpdateState::Downloading:
        return spec.progress ? u"正在下载更新，"_s + updatePercentText(*spec.progress) : u"正在下载更新"_s;
    case UpdateState::ReadyToInstall:
        return spec.enabled ? u"重启并安装更新"_s : u"正在重启并安装更新"_s;
    default:
        return spec.label;
    }
}

} // namespace pelican
