/*
 * Drives the update controller with scripted engines, a fake clock and a real activity registry,
 * then checks the bridge and the wiring around it. An engine publishes a snapshot through its
 * handler, the controller reacts at once or on its idle tick, and the tests read the engine's call
 * counts along with the controller's message, failed version and installing flag. Confirmed
 * installs and automatic ones follow different rules, so many tests first make the engine refuse
 * automatic installs to look at the confirmed path alone. The last tests send calls through a fake
 * channel host.
 */
#include "activity/activity_registry.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "update/idle_update_install_trigger.h"
#include "update/package_info_source.h"
#include "update/update_bridge.h"
#include "update/update_controller.h"
#include "update/update_wiring.h"
#include "update/windows_update_engine.h"

#include <QObject>

#include <gtest/gtest.h>

#include "update_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The tests compare these texts exactly. This one asks the user to wait for running transfers or
// tasks; the next asks them to deal with drafts first.
const QString kWorkOpen = u"还有文件传输或任务正在进行，请等待完成后再重启更新。"_s;
const QString kDraftsOpen = u"还有未发送或未保存的内容，请先处理草稿，再重启更新。"_s;
const QString kInstallFailed
    = u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s;

/// An engine driven by the test: publishes what it is told and answers from scripts.
class FakeTrigger : public BackgroundUpdateCheckTrigger {
public:
    void setStateChangedHandler(UpdateStateChangedHandler h) override { handler = std::move(h); }
    Task<bool> checkForUpdatesInBackground() override
    {
        ++backgroundCalls;
        co_return backgroundAnswer;
    }
    // The answer and the throw flag are read after the hold ends, so a test can still change them
    // while the call is waiting.
    Task<UpdateNowResult> updateNow() override
    {
        ++nowCalls;
        if (nowHold) {
            // The future is kept in the coroutine's own frame, because tests reset nowHold before
            // they complete it.
            const auto hold = nowHold->future();
            co_await hold.settled();
        }
        if (nowThrows)
            throw StateError(u"engine failed"_s);
        co_return nowAnswer;
    }

    // Runs the handler directly, so the controller's immediate reactions are done when this
    // returns. A handler must have been set first.
    void publish(const UpdateSnapshot& s) { handler(s); }

    UpdateStateChangedHandler handler;
    bool backgroundAnswer = true;
    int backgroundCalls = 0;
    UpdateNowResult nowAnswer = UpdateNowResult::Accepted;
    bool nowThrows = false;
    std::optional<Completer<>> nowHold;
    int nowCalls = 0;
};

// Adds the idle-install interface to the same object. The controller is handed only the trigger,
// so it has to discover this second interface from it.
class FakeIdleEngine final : public FakeTrigger, public IdleUpdateInstallTrigger {
public:
    Task<bool> canInstallAutomatically() override
    {
        ++canCalls;
        // Emplace canHold to keep the controller waiting between its question and the install,
        // which leaves room to change something in that gap.
        if (canHold) {
            const auto hold = canHold->future();
            co_return co_await hold;
        }
        co_return canAnswer;
    }
    Task<std::optional<UpdateNowResult>> installAutomatically(std::function<bool()> guard) override
    {
        ++autoCalls;
        // Records what the controller's guard says at the moment of install. The scripted answer
        // is returned whatever the guard says.
        guardAtInstall = guard();
        co_return autoAnswer;
    }

    bool canAnswer = true;
    std::optional<Completer<bool>> canHold;
    int canCalls = 0;
    std::optional<UpdateNowResult> autoAnswer = UpdateNowResult::Accepted;
    int autoCalls = 0;
    bool guardAtInstall = false;
};

// Available, running 2.3.0+57, with the rest chosen by the caller. Without a version argument the
// snapshot has no available version, which automatic installs require.
UpdateSnapshot snapshot(UpdateState state, std::optional<QString> version = std::nullopt,
    qint64 revision = 1, bool force = false)
{
    UpdateSnapshot s;
    s.availability = UpdateAvailability::Available;
    s.state = state;
    s.currentVersion = u"2.3.0+57"_s;
    s.availableVersion = std::move(version);
    s.checkRevision = revision;
    s.forceUpdate = force;
    return s;
}

UpdateSnapshot ready(
    const QString& version = u"2.4.0+58"_s, qint64 revision = 1, bool force = false)
{
    return snapshot(UpdateState::ReadyToInstall, version, revision, force);
}

// Holds what a controller needs and builds a new one on each make(). The controller is declared
// after the clock, registry and context, so it is destroyed before them. Both engine pointers are
// borrowed from the controller and dangle once it is reset, until the next make().
class UpdateControllerTest : public ::testing::Test {
public:
    // `windows`: the Windows options (confirmation, registry, automatic installs).
    void make(bool windows = true, bool idleEngine = true)
    {
        std::unique_ptr<FakeTrigger> trigger;
        if (idleEngine) {
            auto e = std::make_unique<FakeIdleEngine>();
            // Both raw pointers have to be taken before ownership moves to the controller.
            idle = e.get();
            trigger = std::move(e);
        } else {
            // Leaves `idle` as it was, so a test that mixes both kinds of engine must clear it
            // itself.
            trigger = std::make_unique<FakeTrigger>();
        }
        engine = trigger.get();
        UpdateControllerInputs o;
        if (windows) {
            o.requiresInstallConfirmation = true;
            o.installActivities = &registry;
            o.autoInstallWhenIdle = true;
        }
        controller = std::make_unique<UpdateController>(std::move(trigger), o);
        // Connected after construction, so changes made in the constructor are not counted. The
        // count carries on over repeated make() calls.
        QObject::connect(
            controller.get(), &UpdateController::changed, &context, [this] { ++notified; });
    }

    test::FakeClock clock;
    ActivityRegistry registry;
    QObject context;
    FakeTrigger* engine = nullptr;
    FakeIdleEngine* idle = nullptr;
    std::unique_ptr<UpdateController> controller;
    int notified = 0;
};

// Open drafts are reported ahead of open work, and a forced update ignores both. A refusal for
// open work is not a failed install: the engine is not called and no failed version is remembered.
TEST_F(UpdateControllerTest, ConfirmedInstallWaitsForOpenWork)
{
    const struct {
        const char* name;
        std::vector<ActivitySite> sites;
        bool force;
        std::optional<QString> message; // none: the install goes ahead
    } cases[] = {
        { "upload", { ActivitySite::DocUpload }, false, kWorkOpen },
        { "assistant turn", { ActivitySite::AssistantProviderTurn }, false, kWorkOpen },
        { "recording", { ActivitySite::ScribeRecording }, false, kWorkOpen },
        { "draft", { ActivitySite::ChatComposerDraft }, false, kDraftsOpen },
        { "draft and upload", { ActivitySite::ChatComposerDraft, ActivitySite::VodUpload }, false,
            kDraftsOpen },
        { "forced", { ActivitySite::DocUpload, ActivitySite::ChatComposerDraft }, true,
            std::nullopt },
        { "nothing open", {}, false, std::nullopt },
    };
    for (const auto& c : cases) {
        make();
        // Keeps automatic installs from acting on the ready snapshot before the confirmed one is
        // tried.
        idle->canAnswer = false;
        std::vector<ActivityLease> leases;
        // The leases live to the end of the loop body, so the sites stay open during updateNow().
        for (const ActivitySite site : c.sites)
            leases.push_back(registry.acquire(site));
        engine->publish(ready(u"2.4.0+58"_s, 1, c.force));
        // Both paths then answer InstallFailed, so only the call count and the message tell a
        // refusal from an engine failure.
        engine->nowAnswer = UpdateNowResult::InstallFailed;
        const UpdateNowResult answer = test::await(controller->updateNow());
        EXPECT_EQ(answer, UpdateNowResult::InstallFailed) << c.name;
        if (c.message) {
            EXPECT_EQ(controller->installMessage(), c.message) << c.name;
            EXPECT_EQ(engine->nowCalls, 0) << c.name;
            EXPECT_EQ(controller->lastFailedInstallVersion(), std::nullopt) << c.name;
        } else {
            EXPECT_EQ(engine->nowCalls, 1) << c.name;
            EXPECT_EQ(controller->installMessage(), kInstallFailed) << c.name;
        }
        EXPECT_FALSE(controller->installing()) << c.name;
        // Drops the controller before the leases are released, so their release cannot start
        // anything in it.
        controller.reset();
    }
}

TEST_F(UpdateControllerTest, FailedVersionIsSkippedByAutomaticInstallsUntilANewerOneIsReady)
{
    make();
    idle->canAnswer = false;
    engine->publish(ready(u"2.4.0+58"_s, 1));
    // The confirmed install has to reach the engine and fail there, since that is what records the
    // version.
    engine->nowAnswer = UpdateNowResult::InstallFailed;
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::InstallFailed);
    EXPECT_EQ(controller->lastFailedInstallVersion(), u"2.4.0+58"_s);
    EXPECT_EQ(controller->installMessage(), kInstallFailed);

    idle->canAnswer = true;
    // The first publish may already have asked the engine, so the count is compared with this
    // value rather than with zero.
    const int asked = idle->canCalls;
    clock.advance(UpdateController::kIdleTickMs);
    EXPECT_EQ(idle->canCalls, asked) << "the failed version is not tried on its own again";
    EXPECT_EQ(idle->autoCalls, 0);

    // 2.4.1+59 differs from the failed 2.4.0+58, so publishing it starts an automatic install at
    // once, without waiting for a tick.
    engine->publish(ready(u"2.4.1+59"_s, 2));
    EXPECT_EQ(idle->autoCalls, 1);
    EXPECT_TRUE(idle->guardAtInstall);
}

// The controller asks the engine whether it can install, and the world changes before the answer
// arrives. Even a yes must then lead to no install.
TEST_F(UpdateControllerTest, ChangeDuringCanAutoInstallStopsTheAttempt)
{
    const struct {
        const char* name;
        std::function<void(UpdateControllerTest&)> change;
    } cases[] = {
        { "lease taken and released",
            [](UpdateControllerTest& t) { t.registry.acquire(ActivitySite::ProfileEditDraft); } },
        { "new check result",
            [](UpdateControllerTest& t) { t.engine->publish(ready(u"2.4.0+58"_s, 2)); } },
        { "disposed", [](UpdateControllerTest& t) { t.controller->dispose(); } },
    };
    for (const auto& c : cases) {
        make();
        // Must be set before the publish, which asks the engine straight away.
        idle->canHold.emplace();
        engine->publish(ready());
        ASSERT_EQ(idle->canCalls, 1) << c.name;
        c.change(*this);
        // Completing this copy releases the waiting call. The engine's hold is cleared first, so a
        // later question is answered from canAnswer instead of the finished hold.
        Completer<bool> hold = *idle->canHold;
        idle->canHold.reset();
        hold.complete(true);
        EXPECT_EQ(idle->autoCalls, 0) << c.name;
        // The clock and registry are shared by all cases, so the quiet period is allowed to run
        // out here rather than during the next case.
        clock.advance(ActivityRegistry::kQuietPeriodMs);
        controller.reset();
    }
}

// Each case breaks one condition and leaves the others met. Both chances to start are given, the
// publish and one idle tick, and neither may install.
TEST_F(UpdateControllerTest, AutomaticInstallsNeedEveryCondition)
{
    const struct {
        const char* name;
        bool windows;
        bool idleEngine;
        UpdateSnapshot snapshot;
    } cases[] = {
        { "default options", false, true, ready() },
        { "engine without idle installs", true, false, ready() },
        { "forced", true, true, ready(u"2.4.0+58"_s, 1, true) },
        { "unavailable", true, true,
            [] {
                UpdateSnapshot s = ready();
                s.availability = UpdateAvailability::Unavailable;
                return s;
            }() },
        { "no version", true, true, snapshot(UpdateState::ReadyToInstall) },
        { "downloading", true, true, snapshot(UpdateState::Downloading, u"2.4.0+58"_s) },
    };
    for (const auto& c : cases) {
        // A case with the plain engine does not set this pointer, which would otherwise still
        // refer to the previous case's destroyed engine.
        idle = nullptr;
        make(c.windows, c.idleEngine);
        engine->publish(c.snapshot);
        clock.advance(UpdateController::kIdleTickMs);
        if (idle) {
            EXPECT_EQ(idle->canCalls, 0) << c.name;
            EXPECT_EQ(idle->autoCalls, 0) << c.name;
        }
        EXPECT_EQ(engine->nowCalls, 0) << c.name;
        controller.reset();
    }
}

// An answer that puts the install off, or says one is already running, leaves the version open for
// the next tick. A failure sets the message and blocks that version.
TEST_F(UpdateControllerTest, AutomaticAnswersAndTheIdleTick)
{
    const struct {
        const char* name;
        std::optional<UpdateNowResult> answer;
        bool failed;
    } cases[] = {
        { "put off", std::nullopt, false },
        { "already updating", UpdateNowResult::AlreadyUpdating, false },
        { "install failed", UpdateNowResult::InstallFailed, true },
    };
    for (const auto& c : cases) {
        make();
        // Uses up the attempt made on publish, so the install seen below can only come from the
        // tick.
        idle->canAnswer = false;
        engine->publish(ready());
        EXPECT_EQ(idle->canCalls, 1) << c.name;
        idle->canAnswer = true;
        idle->autoAnswer = c.answer;
        clock.advance(UpdateController::kIdleTickMs);
        EXPECT_EQ(idle->autoCalls, 1) << c.name << ": the 60 s tick tries again";
        EXPECT_FALSE(controller->installing()) << c.name;
        EXPECT_EQ(
            controller->installMessage(), c.failed ? std::optional(kInstallFailed) : std::nullopt)
            << c.name;
        EXPECT_EQ(controller->lastFailedInstallVersion(),
            c.failed ? std::optional(u"2.4.0+58"_s) : std::nullopt)
            << c.name;
        clock.advance(UpdateController::kIdleTickMs);
        // The second tick raises the count from 1 to 2 unless the version failed, in which case it
        // stays at 1.
        EXPECT_EQ(idle->autoCalls, c.failed ? 1 : 2) << c.name;
        controller.reset();
    }
}

TEST_F(UpdateControllerTest, InstallingLastsUntilAStateOtherThanReady)
{
    make();
    idle->canAnswer = false;
    engine->publish(ready());
    // Keeps the engine call open, so the installing state can be examined before any answer.
    engine->nowHold.emplace();
    const int before = notified;
    // The task runs up to its first wait without being awaited, so the flag is already set on the
    // next line.
    auto answer = controller->updateNow();
    EXPECT_TRUE(controller->installing());
    EXPECT_GT(notified, before);
    // While one install is running, a second request and a background check are both turned away
    // rather than queued.
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::AlreadyUpdating);
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackground()));
    clock.advance(UpdateController::kIdleTickMs);
    // The single question dates from the publish above; the tick added none.
    EXPECT_EQ(idle->canCalls, 1) << "no automatic attempt beside a confirmed install";

    // A state other than ready ends the installing flag although the engine has not answered yet.
    // The late answer still reaches the first caller and leaves no message.
    engine->publish(snapshot(UpdateState::Checking, std::nullopt, 2));
    EXPECT_FALSE(controller->installing());
    Completer<> hold = *engine->nowHold;
    engine->nowHold.reset();
    hold.complete();
    EXPECT_EQ(test::await(std::move(answer)), UpdateNowResult::Accepted);
    EXPECT_EQ(controller->installMessage(), std::nullopt);
}

// What an exception becomes depends on the current state. Without a ready update it is a check
// error and the snapshot turns into its failure copy; with one it is a failed install and the
// snapshot stays ready.
TEST_F(UpdateControllerTest, EngineFailureBecomesAFailureState)
{
    make();
    idle->canAnswer = false;
    UpdateSnapshot latest = snapshot(UpdateState::Latest, std::nullopt, 3);
    latest.failureKind = u"network"_s;
    engine->publish(latest);
    engine->nowThrows = true;
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::Error);
    EXPECT_EQ(controller->snapshot(), latest.failureCopy());

    // The engine still throws here; only the published state differs from the first half.
    engine->publish(ready());
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::InstallFailed);
    EXPECT_EQ(controller->installMessage(), kInstallFailed);
    EXPECT_EQ(controller->snapshot().state, UpdateState::ReadyToInstall);
}

// Uses the plain engine and no Windows options, so only the check rules are at work. A check is
// skipped while another is running, and the stale variant also looks at the last successful check
// and the last attempt.
TEST_F(UpdateControllerTest, BackgroundChecksAndStaleness)
{
    make(false, false);
    engine->publish(snapshot(UpdateState::Checking));
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackground()));
    EXPECT_EQ(engine->backgroundCalls, 0);

    UpdateSnapshot latest = snapshot(UpdateState::Latest);
    latest.lastSuccessfulCheckAt = clock.nowLocal();
    engine->publish(latest);
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackgroundIfStale()))
        << "right after a successful check";
    EXPECT_EQ(engine->backgroundCalls, 0);

    // Exactly the stale period counts as stale, so the limit is inclusive.
    clock.advance(UpdateController::kStaleAfterMs);
    EXPECT_TRUE(test::await(controller->checkForUpdatesInBackgroundIfStale()));
    EXPECT_EQ(engine->backgroundCalls, 1);
    // The reported check time is old by now, so only the attempt just made can hold this one back,
    // one millisecond short of the period.
    clock.advance(UpdateController::kStaleAfterMs - 1);
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackgroundIfStale()))
        << "within 30 minutes of the last attempt";
    clock.advance(1);
    // The expected false now comes from the engine itself. The call count going to 2 shows that
    // the check was really made.
    engine->backgroundAnswer = false;
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackgroundIfStale()));
    EXPECT_EQ(engine->backgroundCalls, 2);

    latest.lastSuccessfulCheckAt = clock.nowLocal().addSecs(3600);
    engine->publish(latest);
    // Two full periods rule out the last attempt as the reason for refusing, which leaves the
    // reported check time.
    clock.advance(2 * UpdateController::kStaleAfterMs);
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackgroundIfStale()))
        << "a check time in the future counts as recent";
}

// A second dispose changes nothing, and the object still answers calls afterwards. Dispose itself
// announces no change either, since the count must stay at zero.
TEST_F(UpdateControllerTest, DisposedControllerIgnoresEverything)
{
    make();
    controller->dispose();
    controller->dispose();
    // The engine still calls its handler after dispose, so the handler has to stay callable and
    // ignore the snapshot.
    engine->publish(ready());
    EXPECT_EQ(controller->snapshot(), UpdateSnapshot::initial());
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::Unavailable);
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackground()));
    EXPECT_FALSE(test::await(controller->checkForUpdatesInBackgroundIfStale()));
    registry.acquire(ActivitySite::DocUpload);
    clock.advance(2 * UpdateController::kIdleTickMs);
    EXPECT_EQ(idle->canCalls, 0);
    EXPECT_EQ(notified, 0);
}

// Covers both directions of the bridge: calls from the platform, and update requests that no one
// on the host answers.
TEST(UpdateBridgeTest, AnswersTheRunnersCalls)
{
    test::FakeClock clock;
    test::FakeChannelHost host;
    ActivityRegistry registry;
    UpdateBridge bridge(&host);
    const auto call = [&](const char16_t* method, CodecValue args = {}) {
        return test::await(bridge.onPlatformCall(QString::fromUtf16(method), std::move(args)));
    };
    const auto snapshotMap = [](qint32 revision, bool ready, qint32 transfers, qint32 drafts,
                                 qint32 blocking, CodecList sites) {
        return CodecValue(CodecMap { { CodecValue(u"revision"_s), CodecValue(revision) },
            { CodecValue(u"ready"_s), CodecValue(ready) },
            { CodecValue(u"transferCount"_s), CodecValue(transfers) },
            { CodecValue(u"draftCount"_s), CodecValue(drafts) },
            { CodecValue(u"blockingOperationCount"_s), CodecValue(blocking) },
            { CodecValue(u"activeSiteIds"_s), CodecValue(std::move(sites)) } });
    };
    // Before a registry is attached the bridge still answers, with ready false and everything at
    // zero.
    EXPECT_EQ(call(u"getActivitySnapshot"), snapshotMap(0, false, 0, 0, 0, {}));

    bridge.attachActivityRegistry(&registry);
    // Both leases are kept in variables, because a discarded one would be released before the
    // snapshot is taken.
    auto upload = registry.acquire(ActivitySite::DocUpload);
    auto recording = registry.acquire(ActivitySite::ScribeRecording);
    // Two acquires give revision 2. The upload counts as a transfer and the recording as a
    // blocking operation, so neither shows up among the drafts.
    EXPECT_EQ(call(u"getActivitySnapshot"),
        snapshotMap(
            2, true, 1, 0, 1, { CodecValue(u"docUpload"_s), CodecValue(u"scribeRecording"_s) }));

    std::vector<UpdateSnapshot> seen;
    EXPECT_EQ(call(u"onStateChanged", CodecValue(CodecMap {})), CodecValue()) << "no handler yet";
    bridge.setStateChangedHandler([&](const UpdateSnapshot& s) { seen.push_back(s); });
    call(u"onStateChanged",
        CodecValue(CodecMap { { CodecValue(u"state"_s), CodecValue(u"found"_s) },
            { CodecValue(u"availability"_s), CodecValue(u"available"_s) },
            { CodecValue(u"availableVersion"_s), CodecValue(u"2.4.0+60"_s) } }));
    // A state the bridge does not accept is not dropped: it reaches the handler as a failed check,
    // and the availability sent with it is overridden to unavailable.
    call(u"onStateChanged",
        CodecValue(CodecMap { { CodecValue(u"state"_s), CodecValue(u"installing"_s) },
            { CodecValue(u"availability"_s), CodecValue(u"available"_s) } }));
    call(u"onStateChanged", CodecValue(u"found"_s));
    ASSERT_EQ(seen.size(), 2u) << "arguments that are not a map are ignored";
    EXPECT_EQ(seen[0].state, UpdateState::Found);
    EXPECT_EQ(seen[0].availableVersion, u"2.4.0+60"_s);
    EXPECT_EQ(seen[1].state, UpdateState::CheckFailed);
    EXPECT_EQ(seen[1].availability, UpdateAvailability::Unavailable);

    // A plain try block lets the message be checked as well as the exception type. FAIL() also
    // ends the test if nothing is thrown.
    try {
        call(u"installNow");
        FAIL() << "an unknown method must fail";
    } catch (const MissingPluginException& e) {
        EXPECT_EQ(e.message(), u"unknown method installNow"_s);
    }
    EXPECT_FALSE(test::await(bridge.checkForUpdatesInBackground()));
    EXPECT_EQ(test::await(bridge.updateNow()), UpdateNowResult::Unavailable);
}

// Supplies a factory that counts the engines it makes, so the tests can tell whether a wiring
// reused its controller or built another.
class UpdateWiringTest : public ::testing::Test {
protected:
    UpdateWiring::EngineFactory factory()
    {
        return [this](ChannelHost* channels) {
            ++enginesMade;
            WindowsUpdateEngine::Options o;
            // A package that is not ours: the engine stays inactive and touches nothing.
            o.package = std::make_shared<FixedPackageInfoSource>(
                PackageInfo { u"other"_s, u"1.0"_s, u"1"_s });
            return std::make_unique<WindowsUpdateEngine>(channels, o);
        };
    }

    test::FakeClock clock;
    test::FakeChannelHost host;
    ActivityRegistry registry;
    int enginesMade = 0;
};

TEST_F(UpdateWiringTest, WindowsWiringMakesOneControllerWithItsOptions)
{
    UpdateWiring wiring(&registry, factory());
    // Both calls are started before either is awaited, so they overlap and still have to end with
    // the same controller and a single engine.
    auto first = wiring.ensureWindows(&host);
    auto second = wiring.ensureWindows(&host);
    UpdateController* controller = test::await(std::move(first));
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(test::await(std::move(second)), controller);
    EXPECT_EQ(wiring.ensure(&host), controller);
    EXPECT_EQ(enginesMade, 1);
    EXPECT_TRUE(controller->options().requiresInstallConfirmation);
    EXPECT_TRUE(controller->options().autoInstallWhenIdle);
    EXPECT_EQ(controller->options().installActivities, &registry);
    EXPECT_NE(dynamic_cast<WindowsUpdateEngine*>(controller->trigger()), nullptr);
    // The engine runs inside the app here, so no handler is registered on the update channel.
    EXPECT_FALSE(host.hasAppHandler(test::kUpdateChannel)) << "the Windows wiring answers no runner calls";
}

TEST_F(UpdateWiringTest, BridgeWiringAnswersTheRunnerAndIsKept)
{
    UpdateWiring wiring(&registry, factory());
    UpdateController* controller = wiring.ensure(&host);
    EXPECT_EQ(wiring.ensure(&host), controller);
    // Whichever wiring comes first is kept. Asking for the Windows one now returns the bridge
    // controller and makes no engine.
    EXPECT_EQ(test::await(wiring.ensureWindows(&host)), controller);
    EXPECT_EQ(enginesMade, 0);
    EXPECT_FALSE(controller->options().requiresInstallConfirmation);
    EXPECT_EQ(controller->options().installActivities, nullptr);

    auto draft = registry.acquire(ActivitySite::ChatComposerDraft);
    const CodecValue open
        = test::await(host.invokeOnApp(test::kUpdateChannel, u"getActivitySnapshot"_s, CodecValue()));
    // The draft taken from the fixture's registry is counted, which shows that the wiring attached
    // that registry to the bridge.
    EXPECT_EQ(open.find(u"draftCount"_s)->toInteger(), 1);
    test::await(host.invokeOnApp(test::kUpdateChannel, u"onStateChanged"_s,
        CodecValue(CodecMap { { CodecValue(u"state"_s), CodecValue(u"readyToInstall"_s) },
            { CodecValue(u"availability"_s), CodecValue(u"available"_s) },
            { CodecValue(u"availableVersion"_s), CodecValue(u"2.4.0+60"_s) } })));
    EXPECT_EQ(controller->snapshot().state, UpdateState::ReadyToInstall);
    // An update is ready and a draft is open, yet no draft message appears, because this wiring
    // neither asks for confirmation nor looks at activities.
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::Unavailable);
    EXPECT_EQ(controller->installMessage(), std::nullopt);
}

} // namespace
} // namespace pelican
