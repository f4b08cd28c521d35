/*
 * Derives the texts, button and progress of the forced-update surface from a snapshot, without
 * touching any widget. The state alone picks a base view; the content then overlays the version,
 * the install message, the progress and the installing flag. The test for blocking is separate and
 * looks at the snapshot only.
 */
#include "ui/update/force_update_gate_view.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace pelican {

ForceUpdateGateView ForceUpdateGateView::of(UpdateState state)
{
    switch (state) {
    case UpdateState::Checking:
    case UpdateState::Found:
        return { u"本次更新为必需更新，正在获取更新内容，请稍候。"_s, std::nullopt, false };
    case UpdateState::Downloading:
        return { u"本次更新为必需更新，正在自动下载，完成后即可安装。"_s, std::nullopt, false };
    case UpdateState::ReadyToInstall:
        return { u"新版本已下载完成。点击「立即安装」进入系统安装页，并确认安装。若取消或安装失败，可再次点击重试；仍失败请联系管理员。"_s,
            u"立即安装"_s, true };
    case UpdateState::CheckFailed:
        return { u"检查或下载更新失败，请确认网络可用后重试。"_s, u"重试"_s, false };
    case UpdateState::VerifyFailed:
        return { u"更新包校验未通过，已删除损坏的安装包。请点击「重试」重新下载。"_s, u"重试"_s, false };
    case UpdateState::Idle:
    case UpdateState::Latest:
        break;
    }
    return { u"正在获取更新内容，请稍候。"_s, std::nullopt, false };
}

// Failed checks and failed verification keep blocking, so the retry button stays on screen.
bool forceUpdateGateBlocks(const UpdateSnapshot& snapshot)
{
    return snapshot.availability == UpdateAvailability::Available && snapshot.forceUpdate
        && snapshot.state != UpdateState::Latest && snapshot.state != UpdateState::Idle;
}

// For example, 0.456 becomes 45.6 and reads "46%"; positive infinity reads "100%".
QString updatePercentText(double progress)
{
    // A native engine's map may carry any number: NaN reads as nothing done.
    const double p = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : (progress > 0 ? 1.0 : 0.0);
    return QString::number(qint64(std::lround(p * 100))) + u"%"_s;
}

ForceUpdateGateContent ForceUpdateGateContent::of(const UpdateSnapshot& snapshot, bool installing,
    const std::optional<QString>& installMessage, bool requiresInstallConfirmation)
{
    const auto view = ForceUpdateGateView::of(snapshot.state);
    ForceUpdateGateContent out;
    // A version made of blanks counts as missing, and the title falls back to the generic words.
    const bool hasVersion = snapshot.availableVersion && !snapshot.availableVersion->trimmed().isEmpty();
    out.title = u"需要更新到 "_s + (hasVersion ? *snapshot.availableVersion : u"新版本"_s);
    out.message = installMessage ? *installMessage : view.message;
    if (snapshot.state == UpdateState::Downloading) {
        // Missing or NaN progress leaves `progress` unset, so the bar hides and only the generic
        // text shows.
        if (snapshot.progress && !std::isnan(*snapshot.progress)) {
            out.progress = std::clamp(*snapshot.progress, 0.0, 1.0);
            out.progressText = updatePercentText(*snapshot.progress);
        } else {
            out.progressText = u"正在下载…"_s;
        }
    }
    out.install = view.install;
    // States without a button leave here with `actionEnabled` still false.
    if (!view.actionLabel)
        return out;
    out.actionEnabled = !installing;
    // An install being started outranks the other labels. Where confirmation is required, the
    // presence of an install message switches the wording from restart to retry.
    if (installing)
        out.actionLabel = u"正在启动安装…"_s;
    else if (view.install && requiresInstallConfirmation)
        out.actionLabel = installMessage ? u"重试重启更新"_s : u"重启并更新"_s;
    else
        out.actionLabel = view.actionLabel;
    return out;
}

} // namespace pelican
