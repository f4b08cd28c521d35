/*
 * Turns an update snapshot and the controller's options into the texts, tone and button state of
 * the update dialog, and formats versions and check times for it. `UpdateViewInputs::of` gathers
 * what the snapshot does not hold; `buildUpdateView` then chooses by availability first and state
 * second, handing the ready and failed states to helpers. Nothing here changes the controller. The
 * check-time texts are worded against the clock's current local date, so the same time can read
 * differently a day later.
 */
#include "ui/update/software_update_view.h"

#include "core/clock.h"

using namespace Qt::StringLiterals;

namespace pelican {

namespace {

// One row of the failure table. The pointers refer to string literals, so the table can be
// constexpr and a row owns nothing.
struct CheckFailure {
    const char16_t* kind;
    const char16_t* title;
    const char16_t* detail;
};

// Failure kinds of the native engines behind the bridge; the Windows engine's own kinds all take
// the general row.
constexpr CheckFailure kCheckFailures[] = {
    { u"appGalleryPrivacyNotAccepted", u"请先完成应用市场设置",
        u"请打开华为应用市场，阅读并选择是否同意其隐私声明，再返回检查更新。" },
    { u"appGalleryRateLimited", u"检查过于频繁", u"请稍后再试，应用也会定期自动检查。" },
    { u"appGalleryNotForeground", u"请回到应用后重试", u"华为应用市场更新检查需要鹈鹕处于前台。" },
    { u"appGalleryUnavailable", u"暂时无法检查市场更新",
        u"请检查网络后重试。未上架的内测包暂不支持市场更新；正式包需与市场版本签名一致。" },
    { u"appGalleryMalformed", u"暂时无法检查市场更新",
        u"请检查网络后重试。未上架的内测包暂不支持市场更新；正式包需与市场版本签名一致。" },
    { u"appGalleryDialogFailed", u"无法打开应用市场更新",
        u"请稍后重试，或手动打开华为应用市场搜索「鹈鹕AI」。" },
    { u"appTranslocation", u"无法在当前位置更新",
        u"更新需要先把「鹈鹕」拖到「应用程序」文件夹，然后重新打开重试。" },
    { u"systemTooOld", u"系统版本过低", u"当前 macOS 版本过低，无法安装此更新。" },
    { u"systemTooNew", u"系统版本过高", u"当前 macOS 版本过高，暂不支持此更新。" },
    { u"hardwareUnsupported", u"设备不支持", u"当前设备硬件不支持此更新。" },
    { u"invalidUpdatePolicy", u"更新校验异常", u"更新信息校验异常，已阻止安装，请联系管理员。" },
    { u"storeOpenFailed", u"无法打开 App Store", u"请手动打开 App Store，搜索「鹈鹕AI」完成更新。" },
    { u"storeLookupEmpty", u"暂未查到商店版本",
        u"未在 App Store 查到当前应用的版本信息，稍后会自动重试。" },
};

// Leaves `busy` false and `showIndicator` true, their defaults; a state that needs otherwise
// changes the returned value before passing it on.
UpdateView view(QString title, QString detail, UpdateTone tone, UpdateButtonMode mode, QString label)
{
    UpdateView v;
    v.title = std::move(title);
    v.detail = std::move(detail);
    v.tone = tone;
    v.buttonMode = mode;
    v.buttonLabel = std::move(label);
    return v;
}

// Compares the kind with each row by exact, case-sensitive text. A missing or unlisted kind falls
// through to the general text with the last successful check. Either way the button stays enabled,
// so the user can try again.
UpdateView checkFailedView(const UpdateSnapshot& snapshot)
{
    const QString kind = snapshot.failureKind.value_or(QString());
    for (const auto& row : kCheckFailures) {
        if (kind == QStringView(row.kind)) {
            return view(QString::fromUtf16(row.title), QString::fromUtf16(row.detail), UpdateTone::Err,
                UpdateButtonMode::Enabled, u"重新检查"_s);
        }
    }
    const QString last = snapshot.lastSuccessfulCheckAt
        ? formatUpdateCheckTime(*snapshot.lastSuccessfulCheckAt)
        : u"尚无"_s;
    return view(u"检查失败"_s, u"连不上更新服务，稍后会自动重试。上次成功检查："_s + last,
        UpdateTone::Err, UpdateButtonMode::Enabled, u"重新检查"_s);
}

// Without confirmed installs only `starting` changes the text. With them the order of the tests
// matters: the install message comes first, then a running start, then the plain offer.
UpdateView readyView(const UpdateSnapshot& snapshot, const UpdateViewInputs& in, const QString& v)
{
    const auto mode = in.starting ? UpdateButtonMode::Disabled : UpdateButtonMode::Enabled;
    if (!in.requiresInstallConfirmation) {
        return view(v + u" 已准备好安装"_s,
            in.starting ? u"正在完成安装，应用将自动重新打开。"_s
                        : u"下载已完成，点击「重启更新」安装并重新打开应用。"_s,
            UpdateTone::Ok, mode, in.starting ? u"正在重启…"_s : u"重启更新"_s);
    }
    // Tested before `starting`, so a retry under way keeps the message on screen and only the
    // button changes: disabled, with 正在启动安装… as its label.
    if (in.installMessage) {
        return view(u"尚未启动安装"_s, *in.installMessage, UpdateTone::Warn, mode,
            in.starting ? u"正在启动安装…"_s : u"重试重启更新"_s);
    }
    if (in.starting) {
        return view(u"正在启动更新安装"_s, u"安装程序启动后，应用将退出并在更新完成后重新打开。"_s,
            UpdateTone::Ok, UpdateButtonMode::Disabled, u"正在启动安装…"_s);
    }
    // The idle restart is promised only with `autoInstallWhenIdle` set and `forceUpdate` clear.
    // With both set, the first text is chosen and asks the user to save and press the button.
    const QString detail = !in.autoInstallWhenIdle || snapshot.forceUpdate
        ? u"下载和校验已完成。请先保存当前工作，再点击「重启并更新」。"_s
        : u"下载和校验已完成。电脑空闲 10 分钟且没有草稿或任务时自动重启更新，也可立即点击「重启并更新」。"_s;
    return view(v + u" 已准备好安装"_s, detail, UpdateTone::Ok, UpdateButtonMode::Enabled, u"重启并更新"_s);
}

} // namespace

// Copies the values as they are at the call, so the result does not follow the controller; build
// it again after a change.
UpdateViewInputs UpdateViewInputs::of(const UpdateController& controller, bool launching)
{
    const auto& o = controller.options();
    UpdateViewInputs in;
    in.starting = o.requiresInstallConfirmation ? controller.installing() : launching;
    in.installMessage = controller.installMessage();
    in.autoInstallWhenIdle = o.autoInstallWhenIdle;
    in.requiresInstallConfirmation = o.requiresInstallConfirmation;
    in.opensExternalStore = o.opensExternalStore;
    in.externalStore = o.externalStore;
    return in;
}

UpdateView buildUpdateView(const UpdateSnapshot& snapshot, const UpdateViewInputs& in)
{
    // Checked ahead of the state, so an unavailable snapshot gets this view even if its state says
    // Latest.
    if (snapshot.availability == UpdateAvailability::Unavailable) {
        return view(u"更新状态不可用"_s, u"无法识别更新服务返回的状态，请稍后重新检查。"_s,
            UpdateTone::Err, UpdateButtonMode::Enabled, u"重新检查"_s);
    }
    // Usable without a further test, as an absent version becomes 新版本. For "2.4.0+60" the download
    // title reads 正在更新到 2.4.0（构建 60）.
    const QString v = updateDisplayVersion(snapshot.availableVersion);
    // `externalStore` has a value even when no store is used, so this flag means something only
    // together with `opensExternalStore`.
    const bool gallery = in.externalStore == UpdateStore::AppGallery;
    switch (snapshot.state) {
    case UpdateState::Idle: {
        auto out = view(u"尚未检查新版本"_s, u"上方是当前已安装的版本。点击「检查更新」查找新版本。"_s,
            UpdateTone::Neutral, UpdateButtonMode::Enabled, u"检查更新"_s);
        out.showIndicator = false;
        return out;
    }
    case UpdateState::Checking: {
        auto out = view(u"正在检查更新…"_s, u"正在连接更新服务"_s, UpdateTone::Busy,
            UpdateButtonMode::Disabled, u"正在检查…"_s);
        out.busy = true;
        return out;
    }
    case UpdateState::Found:
        if (in.opensExternalStore) {
            return view(foundTitle(in.externalStore, snapshot.availableVersion),
                gallery ? u"点击「前往应用市场」打开华为官方更新提示，由应用市场完成下载安装。"_s
                        : u"点击「前往 App Store」打开商店页面，在商店中完成更新后重新打开应用。"_s,
                UpdateTone::Busy, UpdateButtonMode::Enabled,
                gallery ? u"前往应用市场"_s : u"前往 App Store"_s);
        }
        // The idle option outranks the confirmation option: with both set, the text announces the
        // automatic download.
        return view(u"发现新版本 "_s + v + u"，可以更新"_s,
            in.autoInstallWhenIdle ? u"更新包会自动下载，电脑空闲且没有草稿或任务时自动重启安装。"_s
                : in.requiresInstallConfirmation
                ? u"点击「更新」下载更新包，下载完成后可选择重启并更新。"_s
                : u"点击「更新」立即下载并安装，完成后应用会自动重新打开。"_s,
            UpdateTone::Busy, UpdateButtonMode::Enabled, u"更新"_s);
    case UpdateState::Downloading: {
        auto out = view(u"正在更新到 "_s + v, u"正在下载并校验更新，请继续正常使用。"_s,
            UpdateTone::Busy, UpdateButtonMode::Disabled, u"正在更新…"_s);
        out.busy = true;
        return out;
    }
    case UpdateState::ReadyToInstall:
        return readyView(snapshot, in, v);
    case UpdateState::Latest: {
        auto out = view(in.opensExternalStore && gallery ? u"暂未发现可更新版本"_s : u"已是最新版本"_s,
            in.opensExternalStore ? u"有新版本时会提醒你前往 "_s + updateStoreName(in.externalStore) + u" 更新。"_s
                                  : u"有新版本时会自动更新或提醒你。"_s,
            UpdateTone::Ok, UpdateButtonMode::Enabled, u"重新检查"_s);
        // Only the indicator goes; the tone stays Ok for whatever else follows it.
        out.showIndicator = false;
        return out;
    }
    case UpdateState::CheckFailed:
        return checkFailedView(snapshot);
    case UpdateState::VerifyFailed:
        return view(u"更新包校验未通过，已阻止安装"_s,
            u"下载到的 "_s + v + u" 签名不匹配，为安全起见没有安装。请联系管理员。"_s, UpdateTone::Err,
            UpdateButtonMode::Enabled, u"重新检查"_s);
    }
    // Reached only by a value outside the cases above, which then reads as a failed check. Leaving
    // out a default lets compilers warn when a new state has no case.
    return checkFailedView(snapshot);
}

UpdateVersionDisplay UpdateVersionDisplay::parse(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype plus = t.lastIndexOf(u'+');
    // `lastIndexOf` gives -1 when there is no sign, so `plus <= 0` covers both a missing and a
    // leading one. "1.0+a+b" has its last sign at 5 of 7 characters and splits into "1.0+a" and
    // "b"; "1.0+" stays whole.
    if (plus <= 0 || plus == t.size() - 1)
        return { t, std::nullopt };
    return { t.left(plus), t.mid(plus + 1) };
}

QString UpdateVersionDisplay::inlineText() const
{
    return build ? version + u"（构建 "_s + *build + u"）"_s : version;
}

QString updateDisplayVersion(const std::optional<QString>& availableVersion)
{
    if (!availableVersion || availableVersion->trimmed().isEmpty())
        return u"新版本"_s;
    return UpdateVersionDisplay::parse(*availableVersion).inlineText();
}

QString formatUpdateCheckTime(const QDateTime& time)
{
    // Converted before the date is taken, because the day can differ: 23:30 UTC on 3 March is
    // 07:30 on 4 March at UTC+8.
    const QDateTime local = time.toLocalTime();
    const QDate today = clock().nowLocal().date();
    const QDate date = local.date();
    const QString hhmm = local.toString(u"HH:mm"_s);
    if (date == today)
        return u"今天 "_s + hhmm;
    // Tested before the year, so on 1 January a check made on 31 December still reads 昨天. A date
    // after today matches neither day and gets one of the dated forms.
    if (date == today.addDays(-1))
        return u"昨天 "_s + hhmm;
    if (date.year() == today.year())
        return QString::number(date.month()) + u"月"_s + QString::number(date.day()) + u"日 "_s + hhmm;
    return local.toString(u"yyyy-MM-dd "_s) + hhmm;
}

QString formatUpdateCheckLabel(const std::optional<QDateTime>& time)
{
    if (!time)
        return u"尚未检查过"_s;
    return formatUpdateCheckTime(*time) + u" 检查过"_s;
}

QString updateCheckTimeLine(const UpdateSnapshot& snapshot)
{
    // Idle without a time falls through to the label, which handles the missing time itself.
    if (snapshot.state == UpdateState::Idle && snapshot.lastSuccessfulCheckAt)
        return u"上次成功检查："_s + formatUpdateCheckTime(*snapshot.lastSuccessfulCheckAt);
    return formatUpdateCheckLabel(snapshot.lastSuccessfulCheckAt);
}

} // namespace pelican
