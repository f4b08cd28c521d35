/*
 * Table-driven checks of the rules behind the update UI, with no engine, controller or widget
 * involved. A hand-built snapshot, plus inputs such as a refusal message or a running install,
 * goes through a plain function, and the exact texts, tones and button states that come back are
 * compared. Each table row holds the inputs first and the expected output after them, and its
 * state, name or input is streamed into failures so that a broken row can be found. Where the
 * wording depends on today's date, the test keeps a FakeClock alive for its whole body.
 */
#include "support/fake_clock.h"
#include "ui/update/force_update_gate_view.h"
#include "ui/update/software_update_view.h"
#include "ui/update/update_action_pill_look.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// Fields not set here keep their defaults, and the tests rely on them: not forced, no progress and
// no successful check so far. The default version is where "2.4.0（构建 60）" in the expected texts
// comes from; passing std::nullopt gives an update whose version is unknown.
UpdateSnapshot snap(UpdateState state, std::optional<QString> version = u"2.4.0+60"_s)
{
    UpdateSnapshot s;
    s.availability = UpdateAvailability::Available;
    s.state = state;
    s.currentVersion = u"2.3.0+57"_s;
    s.availableVersion = std::move(version);
    return s;
}

// QDateTime reads the date and time in the local zone, so 14:30 here is 14:30 on the same calendar
// the formatter uses for "today". The factor 1000 turns Qt's milliseconds into the microseconds
// the clock is set in.
qint64 localMicros(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min)).toMSecsSinceEpoch() * 1000;
}

// Each state is judged three times on the same snapshot: not forced, forced, then forced but
// unavailable. Only the middle case may block.
TEST(ForceUpdateGateRules, BlocksOnlyForAnAvailableForcedUpdateUnderWay)
{
    // The loop treats VerifyFailed as the last enumerator. A state added before it is tested
    // automatically and is expected to block; one added after it would not be visited.
    for (int i = 0; i <= int(UpdateState::VerifyFailed); ++i) {
        const auto state = UpdateState(i);
        auto s = snap(state);
        EXPECT_FALSE(forceUpdateGateBlocks(s)) << updateStateName(state).toStdString();
        s.forceUpdate = true;
        // The two failure states are deliberately not settled: a forced update that could not be
        // fetched or verified still blocks, and the user gets a retry button instead of the app.
        const bool settled = state == UpdateState::Idle || state == UpdateState::Latest;
        EXPECT_EQ(forceUpdateGateBlocks(s), !settled) << updateStateName(state).toStdString();
        // forceUpdate is still true from the step above, so this shows that availability outranks
        // the force flag.
        s.availability = UpdateAvailability::Unavailable;
        EXPECT_FALSE(forceUpdateGateBlocks(s)) << updateStateName(state).toStdString();
    }
}

// ReadyToInstall has four rows because message, installing and confirm each change it. A message
// replaces the body text and turns the label into a retry, while a running install keeps the body
// but swaps the label and disables the button. Idle and Latest do not block, yet they still get a
// neutral waiting text.
TEST(ForceUpdateGateRules, ContentPerStateMessageAndConfirmation)
{
    const QString failed = u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s;
    // The first four members are inputs and the last three are expected output. An empty label
    // means that there is no button, and enabled is then false as well.
    const struct {
        UpdateState state;
        bool installing;
        std::optional<QString> message;
        bool confirm;
        QString shownMessage;
        std::optional<QString> label;
        bool enabled;
    } cases[] = {
        { UpdateState::Checking, false, {}, true, u"本次更新为必需更新，正在获取更新内容，请稍候。"_s, {}, false },
        { UpdateState::Found, false, {}, true, u"本次更新为必需更新，正在获取更新内容，请稍候。"_s, {}, false },
        { UpdateState::Downloading, false, {}, true, u"本次更新为必需更新，正在自动下载，完成后即可安装。"_s, {}, false },
        { UpdateState::ReadyToInstall, false, {}, false,
            u"新版本已下载完成。点击「立即安装」进入系统安装页，并确认安装。若取消或安装失败，可再次点击重试；仍失败请联系管理员。"_s,
            u"立即安装"_s, true },
        { UpdateState::ReadyToInstall, false, {}, true,
            u"新版本已下载完成。点击「立即安装」进入系统安装页，并确认安装。若取消或安装失败，可再次点击重试；仍失败请联系管理员。"_s,
            u"重启并更新"_s, true },
        { UpdateState::ReadyToInstall, false, failed, true, failed, u"重试重启更新"_s, true },
        { UpdateState::ReadyToInstall, true, {}, true,
            u"新版本已下载完成。点击「立即安装」进入系统安装页，并确认安装。若取消或安装失败，可再次点击重试；仍失败请联系管理员。"_s,
            u"正在启动安装…"_s, false },
        { UpdateState::CheckFailed, false, {}, true, u"检查或下载更新失败，请确认网络可用后重试。"_s, u"重试"_s, true },
        { UpdateState::VerifyFailed, false, {}, true,
            u"更新包校验未通过，已删除损坏的安装包。请点击「重试」重新下载。"_s, u"重试"_s, true },
        { UpdateState::Idle, false, {}, true, u"正在获取更新内容，请稍候。"_s, {}, false },
        { UpdateState::Latest, false, {}, true, u"正在获取更新内容，请稍候。"_s, {}, false },
    };
    for (const auto& c : cases) {
        auto s = snap(c.state, u"2.4.0+58"_s);
        s.forceUpdate = true;
        const auto content = ForceUpdateGateContent::of(s, c.installing, c.message, c.confirm);
        const auto name = updateStateName(c.state).toStdString();
        // The title keeps the version as the engine sent it, "2.4.0+58", and not the "（构建 58）"
        // form that the software update view uses.
        EXPECT_EQ(content.title, u"需要更新到 2.4.0+58"_s) << name;
        EXPECT_EQ(content.message, c.shownMessage) << name;
        EXPECT_EQ(content.actionLabel, c.label) << name;
        EXPECT_EQ(content.actionEnabled, c.enabled) << name;
        // The install flag depends on the state alone. It stays set while an install is starting
        // and is false for the retry buttons of the failure states.
        EXPECT_EQ(content.install, c.state == UpdateState::ReadyToInstall) << name;
    }
}

TEST(ForceUpdateGateRules, TitleAndDownloadProgress)
{
    // Without a version the title falls back to the placeholder 新版本. Without a progress value
    // there is still a text, but no fraction.
    auto s = snap(UpdateState::Downloading, std::nullopt);
    auto content = ForceUpdateGateContent::of(s, false, std::nullopt, true);
    EXPECT_EQ(content.title, u"需要更新到 新版本"_s);
    EXPECT_EQ(content.progressText, u"正在下载…"_s);
    EXPECT_EQ(content.progress, std::nullopt);
    // The fraction is clamped to 0..1 and then rounded to a percentage: 0.456 gives 45.6, shown as
    // 46%, 1.7 gives 100% and -0.2 gives 0%. NaN has no order, so it cannot be clamped to either
    // end and is treated like a missing value.
    for (const auto& [p, text] : { std::pair { 0.456, u"46%"_s }, { 1.7, u"100%"_s }, { -0.2, u"0%"_s },
             { std::nan(""), u"正在下载…"_s } }) {
        s.progress = p;
        content = ForceUpdateGateContent::of(s, false, std::nullopt, true);
        EXPECT_EQ(content.progressText, text) << p;
    }
    // The snapshot still carries the NaN of the last row. Outside Downloading there must be no
    // progress text at all, not even the indeterminate one.
    s.state = UpdateState::Found;
    EXPECT_EQ(ForceUpdateGateContent::of(s, false, std::nullopt, true).progressText, std::nullopt);
}

// The text is trimmed and split at its last plus sign, so "1+2+3" becomes version "1+2" and build
// "3". If either side of the plus would be empty, as in "+57" or "2.3.0+", the text stays whole as
// the version and there is no build.
TEST(SoftwareUpdateRules, VersionDisplay)
{
    const struct {
        QString text;
        QString version;
        std::optional<QString> build;
        QString inlineText;
    } cases[] = {
        { u"2.3.0+57"_s, u"2.3.0"_s, u"57"_s, u"2.3.0（构建 57）"_s },
        { u"  2.4.0+60 "_s, u"2.4.0"_s, u"60"_s, u"2.4.0（构建 60）"_s },
        { u"2.3.0"_s, u"2.3.0"_s, {}, u"2.3.0"_s },
        { u"+57"_s, u"+57"_s, {}, u"+57"_s },
        { u"2.3.0+"_s, u"2.3.0+"_s, {}, u"2.3.0+"_s },
        { u"1+2+3"_s, u"1+2"_s, u"3"_s, u"1+2（构建 3）"_s },
        { u"+"_s, u"+"_s, {}, u"+"_s },
        { QString(), QString(), {}, QString() },
    };
    for (const auto& c : cases) {
        const auto d = UpdateVersionDisplay::parse(c.text);
        EXPECT_EQ(d.version, c.version) << c.text.toStdString();
        EXPECT_EQ(d.build, c.build) << c.text.toStdString();
        EXPECT_EQ(d.inlineText(), c.inlineText) << c.text.toStdString();
    }
    // A missing version and one made only of blanks both show the placeholder, so a title never
    // ends in an empty gap.
    EXPECT_EQ(updateDisplayVersion(std::nullopt), u"新版本"_s);
    EXPECT_EQ(updateDisplayVersion(u"  "_s), u"新版本"_s);
}

TEST(SoftwareUpdateRules, CheckTimesInLocalTime)
{
    // Test main pins TZ to Asia/Shanghai; "now" is pinned here.
    test::FakeClock clock(localMicros(2026, 5, 10, 14, 30));
    // The wording goes by calendar distance: today, yesterday, month and day within the current
    // year, and the full date for another year. The 31 December row lies after the pinned "now"
    // and still gets the short form, so the year alone decides. The UTC row would read 01:05 if
    // the time were not converted to local before formatting.
    const struct {
        QDateTime time;
        QString text;
    } cases[] = {
        { QDateTime(QDate(2026, 5, 10), QTime(0, 1)), u"今天 00:01"_s },
        { QDateTime(QDate(2026, 5, 9), QTime(9, 5)), u"昨天 09:05"_s },
        { QDateTime(QDate(2026, 3, 3), QTime(9, 5)), u"3月3日 09:05"_s },
        { QDateTime(QDate(2026, 12, 31), QTime(23, 59)), u"12月31日 23:59"_s },
        { QDateTime(QDate(2024, 3, 3), QTime(9, 5)), u"2024-03-03 09:05"_s },
        // 01:05 UTC on 9 May is 09:05 in Shanghai.
        { QDateTime(QDate(2026, 5, 9), QTime(1, 5), Qt::UTC), u"昨天 09:05"_s },
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatUpdateCheckTime(c.time), c.text) << c.text.toStdString();

    const QDateTime yesterday(QDate(2026, 5, 9), QTime(9, 5));
    EXPECT_EQ(formatUpdateCheckLabel(std::nullopt), u"尚未检查过"_s);
    EXPECT_EQ(formatUpdateCheckLabel(yesterday), u"昨天 09:05 检查过"_s);
    // Without a successful check the line is the same as the plain label. Once there is one, Idle
    // names it as the last successful check, while Latest uses the shorter label form.
    auto s = snap(UpdateState::Idle);
    EXPECT_EQ(updateCheckTimeLine(s), u"尚未检查过"_s);
    s.lastSuccessfulCheckAt = yesterday;
    EXPECT_EQ(updateCheckTimeLine(s), u"上次成功检查：昨天 09:05"_s);
    s.state = UpdateState::Latest;
    EXPECT_EQ(updateCheckTimeLine(s), u"昨天 09:05 检查过"_s);
}

// These are the two options the widget tests' fixture gives its controller. starting and message
// are the parts that change while an install is being tried.
UpdateViewInputs windowsInputs(bool starting = false, std::optional<QString> message = {})
{
    UpdateViewInputs in;
    in.starting = starting;
    in.installMessage = std::move(message);
    in.autoInstallWhenIdle = true;
    in.requiresInstallConfirmation = true;
    return in;
}

// Each row compares the whole view, so a changed text, tone or button shows up even in a row
// written for something else. The expected views are filled by position: the two neighbouring
// bools and the two leading strings could be swapped without a compile error.
TEST(SoftwareUpdateRules, ViewPerStateAndCondition)
{
    // This goes in as the install message and has to come back word for word as the detail, since
    // the view adds nothing to a refusal.
    const QString transfers = u"还有文件传输或任务正在进行，请等待完成后再重启更新。"_s;
    // Default inputs mean no confirmation, no idle install and no store. The texts then promise
    // that the app installs and reopens by itself.
    UpdateViewInputs plain;
    UpdateViewInputs manual = windowsInputs();
    manual.autoInstallWhenIdle = false;
    UpdateViewInputs store;
    store.opensExternalStore = true;
    // The gallery inputs differ from the store inputs only in externalStore, so the store rows
    // also pin that the default store is the App Store.
    UpdateViewInputs gallery = store;
    gallery.externalStore = UpdateStore::AppGallery;
    UpdateViewInputs startingPlain;
    startingPlain.starting = true;
    // The forced row uses inputs with idle install on, yet expects the text of the manual row: a
    // forced update does not promise to wait for an idle computer.
    auto forced = snap(UpdateState::ReadyToInstall);
    forced.forceUpdate = true;
    // The state is Latest, which alone would read as good news. The expected error view shows that
    // availability is judged before the state.
    auto unavailable = snap(UpdateState::Latest);
    unavailable.availability = UpdateAvailability::Unavailable;
    using T = UpdateTone;
    using B = UpdateButtonMode;
    // The two refused rows show how the inputs combine. The message decides title, detail and
    // tone, also while starting is true; starting then changes only the button, which is disabled
    // and says that the install is being launched.
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        UpdateViewInputs in;
        UpdateView view;
    } cases[] = {
        { "unavailable", unavailable, windowsInputs(),
            { u"更新状态不可用"_s, u"无法识别更新服务返回的状态，请稍后重新检查。"_s, T::Err, false, true, B::Enabled, u"重新检查"_s } },
        { "idle", snap(UpdateState::Idle), windowsInputs(),
            { u"尚未检查新版本"_s, u"上方是当前已安装的版本。点击「检查更新」查找新版本。"_s, T::Neutral, false, false, B::Enabled, u"检查更新"_s } },
        { "checking", snap(UpdateState::Checking), windowsInputs(),
            { u"正在检查更新…"_s, u"正在连接更新服务"_s, T::Busy, true, true, B::Disabled, u"正在检查…"_s } },
        { "found windows", snap(UpdateState::Found), windowsInputs(),
            { u"发现新版本 2.4.0（构建 60），可以更新"_s, u"更新包会自动下载，电脑空闲且没有草稿或任务时自动重启安装。"_s, T::Busy, false, true, B::Enabled, u"更新"_s } },
        { "found confirm", snap(UpdateState::Found), manual,
            { u"发现新版本 2.4.0（构建 60），可以更新"_s, u"点击「更新」下载更新包，下载完成后可选择重启并更新。"_s, T::Busy, false, true, B::Enabled, u"更新"_s } },
        { "found plain", snap(UpdateState::Found, std::nullopt), plain,
            { u"发现新版本 新版本，可以更新"_s, u"点击「更新」立即下载并安装，完成后应用会自动重新打开。"_s, T::Busy, false, true, B::Enabled, u"更新"_s } },
        { "found store", snap(UpdateState::Found), store,
            { u"发现新版本 2.4.0+60，可前往 App Store 更新"_s, u"点击「前往 App Store」打开商店页面，在商店中完成更新后重新打开应用。"_s, T::Busy, false, true, B::Enabled, u"前往 App Store"_s } },
        { "found gallery", snap(UpdateState::Found), gallery,
            { u"发现新版本 2.4.0+60，可前往 华为应用市场 更新"_s, u"点击「前往应用市场」打开华为官方更新提示，由应用市场完成下载安装。"_s, T::Busy, false, true, B::Enabled, u"前往应用市场"_s } },
        { "downloading", snap(UpdateState::Downloading), windowsInputs(),
            { u"正在更新到 2.4.0（构建 60）"_s, u"正在下载并校验更新，请继续正常使用。"_s, T::Busy, true, true, B::Disabled, u"正在更新…"_s } },
        { "ready idle installs", snap(UpdateState::ReadyToInstall), windowsInputs(),
            { u"2.4.0（构建 60） 已准备好安装"_s, u"下载和校验已完成。电脑空闲 10 分钟且没有草稿或任务时自动重启更新，也可立即点击「重启并更新」。"_s, T::Ok, false, true, B::Enabled, u"重启并更新"_s } },
        { "ready manual", snap(UpdateState::ReadyToInstall), manual,
            { u"2.4.0（构建 60） 已准备好安装"_s, u"下载和校验已完成。请先保存当前工作，再点击「重启并更新」。"_s, T::Ok, false, true, B::Enabled, u"重启并更新"_s } },
        { "ready forced", forced, windowsInputs(),
            { u"2.4.0（构建 60） 已准备好安装"_s, u"下载和校验已完成。请先保存当前工作，再点击「重启并更新」。"_s, T::Ok, false, true, B::Enabled, u"重启并更新"_s } },
        { "ready starting", snap(UpdateState::ReadyToInstall), windowsInputs(true),
            { u"正在启动更新安装"_s, u"安装程序启动后，应用将退出并在更新完成后重新打开。"_s, T::Ok, false, true, B::Disabled, u"正在启动安装…"_s } },
        { "ready refused", snap(UpdateState::ReadyToInstall), windowsInputs(false, transfers),
            { u"尚未启动安装"_s, transfers, T::Warn, false, true, B::Enabled, u"重试重启更新"_s } },
        { "ready refused starting", snap(UpdateState::ReadyToInstall), windowsInputs(true, transfers),
            { u"尚未启动安装"_s, transfers, T::Warn, false, true, B::Disabled, u"正在启动安装…"_s } },
        { "ready plain", snap(UpdateState::ReadyToInstall), plain,
            { u"2.4.0（构建 60） 已准备好安装"_s, u"下载已完成，点击「重启更新」安装并重新打开应用。"_s, T::Ok, false, true, B::Enabled, u"重启更新"_s } },
        { "ready plain starting", snap(UpdateState::ReadyToInstall), startingPlain,
            { u"2.4.0（构建 60） 已准备好安装"_s, u"正在完成安装，应用将自动重新打开。"_s, T::Ok, false, true, B::Disabled, u"正在重启…"_s } },
        { "latest", snap(UpdateState::Latest), windowsInputs(),
            { u"已是最新版本"_s, u"有新版本时会自动更新或提醒你。"_s, T::Ok, false, false, B::Enabled, u"重新检查"_s } },
        { "latest store", snap(UpdateState::Latest), store,
            { u"已是最新版本"_s, u"有新版本时会提醒你前往 App Store 更新。"_s, T::Ok, false, false, B::Enabled, u"重新检查"_s } },
        { "latest gallery", snap(UpdateState::Latest), gallery,
            { u"暂未发现可更新版本"_s, u"有新版本时会提醒你前往 华为应用市场 更新。"_s, T::Ok, false, false, B::Enabled, u"重新检查"_s } },
        { "verify failed", snap(UpdateState::VerifyFailed), windowsInputs(),
            { u"更新包校验未通过，已阻止安装"_s, u"下载到的 2.4.0（构建 60） 签名不匹配，为安全起见没有安装。请联系管理员。"_s, T::Err, false, true, B::Enabled, u"重新检查"_s } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildUpdateView(c.snapshot, c.in), c.view) << c.name;
}

// A known failure kind gets its own advice. "network", "downloadFailed" and no kind share the
// general text, the only one that names the last successful check. That is why the clock is
// pinned: 9 May seen from 10 May reads as 昨天.
TEST(SoftwareUpdateRules, CheckFailedViewPerFailureKind)
{
    test::FakeClock clock(localMicros(2026, 5, 10, 14, 30));
    const struct {
        std::optional<QString> kind;
        QString title;
        QString detail;
    } cases[] = {
        { u"appGalleryPrivacyNotAccepted"_s, u"请先完成应用市场设置"_s, u"请打开华为应用市场，阅读并选择是否同意其隐私声明，再返回检查更新。"_s },
        { u"appGalleryRateLimited"_s, u"检查过于频繁"_s, u"请稍后再试，应用也会定期自动检查。"_s },
        { u"appGalleryNotForeground"_s, u"请回到应用后重试"_s, u"华为应用市场更新检查需要鹈鹕处于前台。"_s },
        { u"appGalleryUnavailable"_s, u"暂时无法检查市场更新"_s, u"请检查网络后重试。未上架的内测包暂不支持市场更新；正式包需与市场版本签名一致。"_s },
        { u"appGalleryMalformed"_s, u"暂时无法检查市场更新"_s, u"请检查网络后重试。未上架的内测包暂不支持市场更新；正式包需与市场版本签名一致。"_s },
        { u"appGalleryDialogFailed"_s, u"无法打开应用市场更新"_s, u"请稍后重试，或手动打开华为应用市场搜索「鹈鹕AI」。"_s },
        { u"appTranslocation"_s, u"无法在当前位置更新"_s, u"更新需要先把「鹈鹕」拖到「应用程序」文件夹，然后重新打开重试。"_s },
        { u"systemTooOld"_s, u"系统版本过低"_s, u"当前 macOS 版本过低，无法安装此更新。"_s },
        { u"systemTooNew"_s, u"系统版本过高"_s, u"当前 macOS 版本过高，暂不支持此更新。"_s },
        { u"hardwareUnsupported"_s, u"设备不支持"_s, u"当前设备硬件不支持此更新。"_s },
        { u"invalidUpdatePolicy"_s, u"更新校验异常"_s, u"更新信息校验异常，已阻止安装，请联系管理员。"_s },
        { u"storeOpenFailed"_s, u"无法打开 App Store"_s, u"请手动打开 App Store，搜索「鹈鹕AI」完成更新。"_s },
        { u"storeLookupEmpty"_s, u"暂未查到商店版本"_s, u"未在 App Store 查到当前应用的版本信息，稍后会自动重试。"_s },
        { u"network"_s, u"检查失败"_s, u"连不上更新服务，稍后会自动重试。上次成功检查：昨天 09:05"_s },
        { u"downloadFailed"_s, u"检查失败"_s, u"连不上更新服务，稍后会自动重试。上次成功检查：昨天 09:05"_s },
        { std::nullopt, u"检查失败"_s, u"连不上更新服务，稍后会自动重试。上次成功检查：昨天 09:05"_s },
    };
    for (const auto& c : cases) {
        auto s = snap(UpdateState::CheckFailed);
        s.failureKind = c.kind;
        // Each row has a successful check on record, so the specific texts are also shown to leave
        // it out.
        s.lastSuccessfulCheckAt = QDateTime(QDate(2026, 5, 9), QTime(9, 5));
        const auto v = buildUpdateView(s, windowsInputs());
        const auto name = c.kind.value_or(u"none"_s).toStdString();
        EXPECT_EQ(v.title, c.title) << name;
        EXPECT_EQ(v.detail, c.detail) << name;
        EXPECT_EQ(v.tone, UpdateTone::Err) << name;
        EXPECT_EQ(v.buttonMode, UpdateButtonMode::Enabled) << name;
        EXPECT_EQ(v.buttonLabel, u"重新检查"_s) << name;
    }
    // With no successful check on record, the general text ends in 尚无 instead of a time.
    auto never = snap(UpdateState::CheckFailed);
    never.failureKind = u"network"_s;
    EXPECT_EQ(buildUpdateView(never, windowsInputs()).detail, u"连不上更新服务，稍后会自动重试。上次成功检查：尚无"_s);
}

// A pill exists only for Found, Downloading and ReadyToInstall while the update is available. Busy
// outranks a message: the last ready row has both and shows the launching label, not the retry
// one. The semantic label is the longer text for tooltip and screen readers, and it trims the
// version or leaves it out when blank.
TEST(UpdateActionPillRules, SpecAndLabelPerState)
{
    using S = UpdateActionPillSpec;
    auto downloading = snap(UpdateState::Downloading);
    auto progressing = downloading;
    // The spec keeps the exact fraction 0.456 and only the label is rounded, to 46%. A value past
    // the end, 1.4, is clamped in both places, to 1.0 and 100%.
    progressing.progress = 0.456;
    auto over = downloading;
    over.progress = 1.4;
    // Found would normally give a pill, so the empty result can only come from the availability.
    auto unavailable = snap(UpdateState::Found);
    unavailable.availability = UpdateAvailability::Unavailable;
    const struct {
        const char* name;
        UpdateSnapshot snapshot;
        bool hasMessage;
        bool busy;
        bool confirm;
        std::optional<S> spec;
        QString semantic;
    } cases[] = {
        { "found", snap(UpdateState::Found, u" 2.4.0+60 "_s), false, false, true, S { u"更新"_s, true, {}, false }, u"立即更新到 2.4.0+60"_s },
        { "found no version", snap(UpdateState::Found, u" "_s), false, false, true, S { u"更新"_s, true, {}, false }, u"立即更新"_s },
        { "found busy", snap(UpdateState::Found), false, true, true, S { u"下载中…"_s, false, {}, false }, u"正在开始下载更新"_s },
        { "downloading", downloading, false, false, true, S { u"下载中…"_s, false, {}, false }, u"正在下载更新"_s },
        { "downloading 0.456", progressing, false, false, true, S { u"46%"_s, false, 0.456, false }, u"正在下载更新，46%"_s },
        { "downloading over", over, false, false, true, S { u"100%"_s, false, 1.0, false }, u"正在下载更新，100%"_s },
        { "ready plain", snap(UpdateState::ReadyToInstall), false, false, false, S { u"重启更新"_s, true, {}, true }, u"重启并安装更新"_s },
        { "ready plain busy", snap(UpdateState::ReadyToInstall), false, true, false, S { u"正在更新…"_s, false, {}, true }, u"正在重启并安装更新"_s },
        { "ready confirm", snap(UpdateState::ReadyToInstall), false, false, true, S { u"重启并更新"_s, true, {}, true }, u"重启并安装更新"_s },
        { "ready confirm message", snap(UpdateState::ReadyToInstall), true, false, true, S { u"重试更新"_s, true, {}, true }, u"重启并安装更新"_s },
        { "ready confirm busy", snap(UpdateState::ReadyToInstall), true, true, true, S { u"正在启动安装…"_s, false, {}, true }, u"正在重启并安装更新"_s },
        { "unavailable", unavailable, false, false, true, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        const auto spec = updateActionPillSpecFor(c.snapshot, c.hasMessage, c.busy, c.confirm);
        EXPECT_EQ(spec, c.spec) << c.name;
        // The semantic label takes a real spec, and an empty optional must not be dereferenced, so
        // rows without a pill stop after the comparison above.
        if (spec) {
            EXPECT_EQ(updateActionPillSemanticLabel(c.snapshot, *spec), c.semantic) << c.name;
        }
    }
    for (const auto state : { UpdateState::Idle, UpdateState::Checking, UpdateState::Latest,
             UpdateState::CheckFailed, UpdateState::VerifyFailed })
        EXPECT_EQ(updateActionPillSpecFor(snap(state), false, false, true), std::nullopt) << updateStateName(state).toStdString();
}

} // namespace
} // namespace pelican
