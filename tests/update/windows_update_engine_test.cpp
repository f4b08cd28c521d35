/*
 * Drives the Windows update engine, alone and behind its controller, against a fake channel host
 * that plays the native runner. A test serves a feed, puts the installer on disk, starts the
 * engine and moves a hand-driven clock until the update is ready; the runner's scripted answer
 * then decides what an install attempt returns. Process exit is replaced by a callback that
 * records the code, so a successful hand-over can be observed. Timeouts are checked one
 * millisecond before and exactly at the limit.
 */
#include "activity/activity_registry.h"
#include "support/fake_channel_host.h"
#include "update/update_controller.h"
#include "update/windows_update_engine.h"

#include <QDir>

#include <gtest/gtest.h>

#include "update_fixture.h"

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

// The feed carries the digest of these same bytes, so a file written with them passes
// verification.
const QByteArray kInstaller(30, 'w');

// Holds what the tests observe: the channel calls, the exit codes and the snapshots reported by
// the engine. The engine keeps a pointer to the host and its callbacks capture the fixture, so it
// must not outlive either.
class WindowsUpdateEngineTest : public test::UpdateFixture {
protected:
    WindowsUpdateEngine::Options options()
    {
        WindowsUpdateEngine::Options o;
        o.settings = settings();
        // The running build is 57, which makes the announced build 58 an update.
        o.package = std::make_shared<FixedPackageInfoSource>(
            PackageInfo { u"compass_mobile"_s, u"2.3.0"_s, u"57"_s });
        // A fixed random value keeps whatever the engine derives from it the same on each run.
        o.random = test::FixedRandom({ 0.5 }).source();
        o.exit = [this](int code) { exitCodes.append(code); };
        return o;
    }

    std::unique_ptr<WindowsUpdateEngine> makeEngine()
    {
        auto engine = std::make_unique<WindowsUpdateEngine>(&host, options());
        // Installed before the engine starts, so that no early state change is missed.
        engine->setStateChangedHandler([this](const UpdateSnapshot& s) { seen.push_back(s); });
        return engine;
    }

    // Starts the engine's core and lets its first check find the installer already in place.
    void bringToReady(WindowsUpdateEngine& engine, bool force = false)
    {
        // The feed and the file must both be in place before the clock moves, since that is what
        // lets the check run and look for them.
        serveFeed(feed(58, sha(kInstaller), force));
        writeFile(installerFile(), kInstaller);
        test::await(engine.start());
        clock.advance(30'000);
        // Advancing the clock only releases the check; the wait lets its remaining work finish
        // before the state is read.
        ASSERT_TRUE(test::runUntil([&] {
            return engine.core().snapshot().state == UpdateState::ReadyToInstall;
        })) << engine.core().snapshot().toString().toStdString();
    }

    QList<test::FakeChannelHost::Call> installCalls() const
    {
        return host.calls(test::kUpdateChannel, u"installUpdate"_s);
    }

    // The arguments of an install the user asked for: the path alone, with native separators. The
    // automatic flag is absent rather than false.
    CodecValue manualArgs() const
    {
        return CodecValue(CodecMap {
            { CodecValue(u"path"_s), CodecValue(QDir::toNativeSeparators(installerFile())) } });
    }

    test::FakeChannelHost host;
    QList<int> exitCodes;
    std::vector<UpdateSnapshot> seen;
};

TEST_F(WindowsUpdateEngineTest, CanAutoInstallIsTrueOnlyForTheBooleanTrue)
{
    auto engine = makeEngine();
    EXPECT_FALSE(test::await(engine->canInstallAutomatically())) << "inactive before start";
    // The inactive engine answers no by itself, without a channel call.
    EXPECT_EQ(host.callCount(test::kUpdateChannel, u"canAutoInstall"_s), 0);
    test::await(engine->start());

    EXPECT_FALSE(test::await(engine->canInstallAutomatically())) << "no native end";
    const struct {
        const char* name;
        std::optional<CodecValue> answer; // none: a platform error
        bool expected;
    } cases[] = {
        { "true", CodecValue(true), true },
        { "false", CodecValue(false), false },
        { "one", CodecValue(qint32(1)), false },
        { "text", CodecValue(u"true"_s), false },
        { "null", CodecValue(), false },
        { "error", std::nullopt, false },
    };
    for (const auto& c : cases) {
        // Setting a new answer or failure replaces the one from the previous row, so a single
        // engine serves the whole table.
        if (c.answer)
            host.answer(test::kUpdateChannel, u"canAutoInstall"_s, *c.answer);
        else
            host.fail(test::kUpdateChannel, u"canAutoInstall"_s, PlatformException(u"busy"_s));
        EXPECT_EQ(test::await(engine->canInstallAutomatically()), c.expected) << c.name;
    }
    // The question is sent without arguments, which arrive as a null value.
    EXPECT_EQ(host.calls(test::kUpdateChannel, u"canAutoInstall"_s).last().args, CodecValue());
}

TEST_F(WindowsUpdateEngineTest, LateCanAutoInstallCountsAsNo)
{
    auto engine = makeEngine();
    test::await(engine->start());
    host.setNativeHandler(test::kUpdateChannel, [](QString, CodecValue) -> Task<CodecValue> {
        // The qualifier is needed because plain "clock" would find the fixture's member inside
        // this test body.
        co_await pelican::clock().delay(6000);
        co_return CodecValue(true);
    });
    auto answer = engine->canInstallAutomatically();
    // Stops one millisecond short of the limit to show that the engine is still waiting; the next
    // single millisecond turns silence into no.
    clock.advance(WindowsUpdateEngine::kCanAutoInstallTimeoutMs - 1);
    EXPECT_FALSE(answer.isReady());
    clock.advance(1);
    EXPECT_FALSE(test::await(std::move(answer)));
    clock.advance(1000); // the runner's late answer arrives and is dropped
}

TEST_F(WindowsUpdateEngineTest, ManualInstallAnswers)
{
    auto engine = makeEngine();
    bringToReady(*engine);
    const struct {
        const char* name;
        std::optional<CodecValue> answer; // none: a platform error
        UpdateNowResult expected;
    } cases[] = {
        { "deferred", CodecValue(u"deferred"_s), UpdateNowResult::InstallFailed },
        { "launchFailed", CodecValue(u"launchFailed"_s), UpdateNowResult::InstallFailed },
        { "unknown word", CodecValue(u"started"_s), UpdateNowResult::InstallFailed },
        { "not a text", CodecValue(true), UpdateNowResult::InstallFailed },
        { "error", std::nullopt, UpdateNowResult::InstallFailed },
    };
    // Any answer here is a failure for the user, but the state stays ReadyToInstall. That is what
    // allows the next row, or a user trying again, to install without a new check.
    for (const auto& c : cases) {
        if (c.answer)
            host.answer(test::kUpdateChannel, u"installUpdate"_s, *c.answer);
        else
            host.fail(test::kUpdateChannel, u"installUpdate"_s, PlatformException(u"unsupported"_s));
        EXPECT_EQ(test::await(engine->updateNow()), c.expected) << c.name;
        EXPECT_EQ(installCalls().last().args, manualArgs()) << c.name;
        EXPECT_EQ(engine->core().snapshot().state, UpdateState::ReadyToInstall) << c.name;
    }
    // Removes the scripted answer, so the call now meets a channel with nobody on the other end.
    host.forget(test::kUpdateChannel, u"installUpdate"_s);
    EXPECT_EQ(test::await(engine->updateNow()), UpdateNowResult::InstallFailed) << "no native end";
    EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(WindowsUpdateEngineTest, InvalidPathStartsANewCycleThatVerifiesAgain)
{
    auto engine = makeEngine();
    bringToReady(*engine);
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"invalidPath"_s));
    // Drops the states recorded on the way to ready, so the first entry below is the one caused by
    // the install attempt.
    seen.clear();
    // The answer is Accepted although nothing was installed: a rejected path makes the engine
    // begin a fresh check instead of reporting a failure.
    EXPECT_EQ(test::await(engine->updateNow()), UpdateNowResult::Accepted);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().state, UpdateState::Checking);
    ASSERT_TRUE(test::runUntil(
        [&] { return engine->core().snapshot().state == UpdateState::ReadyToInstall; }));
    // The first check made the revision 1, so 2 proves that a second full check ran.
    EXPECT_EQ(engine->core().snapshot().checkRevision, 2);
    EXPECT_EQ(requestsTo(kInstallerPath), 0) << "the installer in place verified again";
}

TEST_F(WindowsUpdateEngineTest, AcceptedEndsTheProcessWithCodeZero)
{
    auto engine = makeEngine();
    bringToReady(*engine);
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"accepted"_s));
    seen.clear();
    // Kept without waiting, because this task never finishes here. It runs as far as it can during
    // the call itself, which is why the exit code is already recorded on the next line.
    auto answer = engine->updateNow();
    EXPECT_EQ(exitCodes, QList<int> { 0 });
    // Gives any queued continuation a chance to run, so the pending answer below is not merely a
    // matter of timing.
    test::drainEvents();
    EXPECT_FALSE(answer.isReady()) << "nothing runs after the hand-over";
    EXPECT_TRUE(seen.empty());
    // The recording callback returns where a real exit would not, so the engine still counts the
    // first install as in progress and turns the second away.
    EXPECT_EQ(test::await(engine->updateNow()), UpdateNowResult::AlreadyUpdating);
}

TEST_F(WindowsUpdateEngineTest, AutomaticInstallMarksItselfAndRechecksTheGuard)
{
    auto engine = makeEngine();
    bringToReady(*engine);
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"deferred"_s));

    // Counts how often the engine asks the guard; each guard below decides by this count.
    int evaluations = 0;
    EXPECT_EQ(
        test::await(engine->installAutomatically([&] { return ++evaluations > 0; })), std::nullopt)
        << "a deferred automatic install shows no failure";
    EXPECT_EQ(evaluations, 2) << "before the core installs and before the channel call";
    // Unlike a manual install, the call carries automatic = true, so the runner can tell the two
    // apart.
    EXPECT_EQ(installCalls().last().args,
        CodecValue(CodecMap {
            { CodecValue(u"path"_s), CodecValue(QDir::toNativeSeparators(installerFile())) },
            { CodecValue(u"automatic"_s), CodecValue(true) } }));
    EXPECT_EQ(engine->core().snapshot().state, UpdateState::ReadyToInstall);

    // The guard turns false just before the channel call: the runner is never asked.
    const int calls = int(installCalls().size());
    evaluations = 0;
    // True on the first evaluation and false on the second, which is how activity that begins
    // between the two checks looks to the engine. The result is nullopt because there is nothing
    // to tell the user.
    EXPECT_EQ(test::await(engine->installAutomatically([&] { return ++evaluations == 1; })),
        std::nullopt);
    EXPECT_EQ(installCalls().size(), calls);
    // With a guard that is false from the start, the runner is not asked either.
    EXPECT_EQ(test::await(engine->installAutomatically([] { return false; })), std::nullopt);
    EXPECT_EQ(installCalls().size(), calls);

    // Only a deferral is kept quiet. A launch that failed is reported even when the install was
    // automatic.
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"launchFailed"_s));
    EXPECT_EQ(test::await(engine->installAutomatically([] { return true; })),
        UpdateNowResult::InstallFailed);

    // A deferred manual install is a failure the user sees.
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"deferred"_s));
    EXPECT_EQ(test::await(engine->updateNow()), UpdateNowResult::InstallFailed);
}

TEST_F(WindowsUpdateEngineTest, OneAutomaticInstallAtATime)
{
    auto engine = makeEngine();
    bringToReady(*engine);
    // The delayed answer keeps the first install pending while the next two attempts are made.
    host.setNativeHandler(test::kUpdateChannel, [](QString, CodecValue) -> Task<CodecValue> {
        co_await pelican::clock().delay(1000);
        co_return CodecValue(u"deferred"_s);
    });
    auto first = engine->installAutomatically([] { return true; });
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(test::await(engine->installAutomatically([] { return true; })),
        UpdateNowResult::AlreadyUpdating);
    // A manual request gets the same refusal, so the two kinds of install exclude each other.
    EXPECT_EQ(test::await(engine->updateNow()), UpdateNowResult::AlreadyUpdating)
        << "the core is installing";
    clock.advance(1000);
    EXPECT_EQ(test::await(std::move(first)), std::nullopt);
}

TEST_F(WindowsUpdateEngineTest, ForcedUpdateIsNeverInstalledAutomatically)
{
    auto engine = makeEngine();
    bringToReady(*engine, true);
    ASSERT_TRUE(engine->core().snapshot().forceUpdate);
    // An answer is ready and the guard below is true, so the absence of calls shows that the
    // engine itself holds a forced update back.
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"deferred"_s));
    EXPECT_EQ(test::await(engine->installAutomatically([] { return true; })), std::nullopt);
    EXPECT_TRUE(installCalls().isEmpty());
}

// End to end with the controller: open work holds the automatic install back.
class IdleInstallTest : public WindowsUpdateEngineTest {
protected:
    void SetUp() override
    {
        host.answer(test::kUpdateChannel, u"canAutoInstall"_s, CodecValue(true));
        host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"accepted"_s));
        auto engine = makeEngine();
        // Taken before ownership moves to the controller. The pointer is valid only while the
        // controller lives and is needed to start the engine directly.
        raw = engine.get();
        UpdateControllerInputs o;
        o.requiresInstallConfirmation = true;
        o.installActivities = &registry;
        // With this on, reaching the ready state is enough to install when nothing is active; no
        // test calls for the automatic install itself.
        o.autoInstallWhenIdle = true;
        controller = std::make_unique<UpdateController>(std::move(engine), o);
    }

    void reachReady()
    {
        serveFeed(feed(58, sha(kInstaller)));
        writeFile(installerFile(), kInstaller);
        test::await(raw->start());
        clock.advance(30'000);
        ASSERT_TRUE(test::runUntil(
            [&] { return controller->snapshot().state == UpdateState::ReadyToInstall; }));
    }

    // Declared before the controller on purpose: members are destroyed in reverse order, so the
    // controller goes first and its pointer to this registry stays valid until then.
    ActivityRegistry registry;
    WindowsUpdateEngine* raw = nullptr;
    std::unique_ptr<UpdateController> controller;
};

TEST_F(IdleInstallTest, ScribeRecordingLeaseHoldsTheAutomaticInstallBack)
{
    // Taken before the update becomes ready, as an idle machine would otherwise install at once.
    auto recording = registry.acquire(ActivitySite::ScribeRecording);
    EXPECT_EQ(registry.snapshot().blockingOperationCount, 1);
    EXPECT_EQ(registry.snapshot().activeSiteIds, QStringList { u"scribeRecording"_s });
    reachReady();
    // Several idle ticks pass, so the install is held by the lease and not merely waiting for its
    // next turn.
    clock.advance(3 * UpdateController::kIdleTickMs);
    EXPECT_TRUE(installCalls().isEmpty()) << "a recording in progress is not cut off";
    EXPECT_TRUE(exitCodes.isEmpty());

    recording.close();
    // Closing the lease is not enough: the registry must stay quiet for the whole period before
    // the machine counts as idle.
    clock.advance(ActivityRegistry::kQuietPeriodMs);
    ASSERT_EQ(installCalls().size(), 1);
    // Confirms that the install came through the automatic path and not as a user request.
    EXPECT_EQ(installCalls().first().args.find(u"automatic"_s)->toBool(), true);
    EXPECT_EQ(exitCodes, QList<int> { 0 });
}

TEST_F(IdleInstallTest, IdleMachineInstallsAtOnce)
{
    reachReady();
    // No further clock advance is needed here: without a preceding activity there is no quiet
    // period to sit out.
    ASSERT_EQ(installCalls().size(), 1);
    EXPECT_EQ(exitCodes, QList<int> { 0 });
}

TEST_F(IdleInstallTest, StandInRunnerRefusesAndTheConfirmedInstallShowsWhy)
{
    // What the Linux stand-in answers.
    host.answer(test::kUpdateChannel, u"canAutoInstall"_s, CodecValue(false));
    host.fail(test::kUpdateChannel, u"installUpdate"_s, PlatformException(u"unsupported"_s));
    reachReady();
    // A full tick passes and the runner's no to canAutoInstall still keeps the automatic install
    // from being sent.
    clock.advance(UpdateController::kIdleTickMs);
    EXPECT_TRUE(installCalls().isEmpty());

    // The confirmed install goes to the runner despite that no, since canAutoInstall governs only
    // the automatic path.
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::InstallFailed);
    EXPECT_EQ(installCalls().size(), 1);
    EXPECT_FALSE(controller->installing());
    EXPECT_EQ(controller->installMessage(),
        u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s);
    // The failed version is kept with its build number, in the same "version+build" form the
    // snapshots use.
    EXPECT_EQ(controller->lastFailedInstallVersion(), u"2.4.0+58"_s);
    EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(IdleInstallTest, SilentRunnerReleasesTheInstallActionAfterSixtySeconds)
{
    constexpr qint64 kLimit = WindowsUpdateEngine::kInstallUpdateTimeoutMs;
    // Rules out an automatic install, so the calls counted below are the manual ones.
    host.answer(test::kUpdateChannel, u"canAutoInstall"_s, CodecValue(false));
    // Clears the "accepted" answer from the set-up, which would otherwise end the process at once.
    host.forget(test::kUpdateChannel, u"installUpdate"_s);
    // Answers long after anyone waits for it.
    host.setNativeHandler(test::kUpdateChannel, [](QString, CodecValue) -> Task<CodecValue> {
        co_await pelican::clock().delay(10 * WindowsUpdateEngine::kInstallUpdateTimeoutMs);
        co_return CodecValue(u"launchFailed"_s);
    });
    reachReady();

    auto answer = controller->updateNow();
    EXPECT_TRUE(controller->installing()) << "正在启动安装…";
    // The action must stay locked up to the last millisecond before the limit and come free
    // exactly on it.
    clock.advance(kLimit - 1);
    EXPECT_FALSE(answer.isReady());
    EXPECT_TRUE(controller->installing());
    clock.advance(1);
    EXPECT_EQ(test::await(std::move(answer)), UpdateNowResult::InstallFailed);
    EXPECT_FALSE(controller->installing()) << "the action can be pressed again";
    EXPECT_EQ(controller->installMessage(),
        u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s);
    // The timeout fails only this attempt; the verified update stays ready, so pressing again
    // needs no new download.
    EXPECT_EQ(controller->snapshot().state, UpdateState::ReadyToInstall);

    // Pressed again, the install reaches the runner anew.
    host.answer(test::kUpdateChannel, u"installUpdate"_s, CodecValue(u"launchFailed"_s));
    EXPECT_EQ(test::await(controller->updateNow()), UpdateNowResult::InstallFailed);
    // Two calls in total: the one that timed out and the new one, so the abandoned call does not
    // block its successor.
    EXPECT_EQ(installCalls().size(), 2);
    clock.advance(10 * kLimit); // the first call's late answer is dropped
    EXPECT_TRUE(exitCodes.isEmpty());
}

} // namespace
} // namespace pelican
