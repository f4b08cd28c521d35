/*
 * Starts the application inside a test window and checks what appears, in which order, and what
 * still appears when a part fails. startEntry() takes its update wiring, media start, package data
 * and log store as replaceable parts, so a test can hold one back or make it throw. The root
 * widget is created once the update wiring has settled, with a controller, with null or with a
 * failure; the home page then shows its loading face and moves on to sign-in after the first
 * frame. Separate tests cover package metadata, the Qt message hook and the translation of window
 * events into lifecycle state.
 */
#include "activity/external_activity_resume_guard.h"
#include "app/app_root.h"
#include "app/entry_internal.h"
#include "app/home_page_view.h"
#include "app/loading_hint.h"
#include "app/main.h"
#include "app/window_lifecycle_events.h"
#include "assembly/home_lifecycle.h"
#include "core/memory_secure_store.h"
#include "core/platform_paths.h"
#include "core/shared_task.h"
#include "log/log.h"
#include "media/file_cache/window_services_scope.h"
#include "state/im/viewing_fence.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/gallery.h"
#include "ui/kit/navigation/navigator.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/kit/overlays/overlay_layer.h"
#include "ui/signin/login_page.h"
#include "ui/update/force_update_gate.h"
#include "ui/update/update_view_fixture.h"
#include "update/package_info_source.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeChannelHost;

// Counts pending log lines that contain the text. Lines stay pending across calls, so a test that
// needs exact counts resets the log first.
int countLines(const QString& needle)
{
    int n = 0;
    for (const QString& line : Log::pendingLines())
        n += line.contains(needle) ? 1 : 0;
    return n;
}

std::shared_ptr<const PackageInfoSource> packageOf(std::optional<PackageInfo> info)
{
    return std::make_shared<FixedPackageInfoSource>(std::move(info));
}

TEST(ClientMetadataOfPackageTest, RefusedPackagesFallBackWithOneWarningNamingTheError)
{
    // The refused rows cover a build of zero, a build that is not a number, an empty version, a
    // version with a plus sign, and no package at all. The last one reports a StateError, the
    // others a FormatError.
    const struct {
        std::optional<PackageInfo> info;
        RoomClientMetadata expected;
        const char* error; // null: no warning
    } cases[] = {
        { PackageInfo { {}, u"2.4.0"_s, u"58"_s }, RoomClientMetadata(58, u"2.4.0"_s), nullptr },
        { PackageInfo { {}, u"2.4.0"_s, u"0"_s }, RoomClientMetadata::fallback(), "FormatError" },
        { PackageInfo { {}, u"2.4.0"_s, u"x"_s }, RoomClientMetadata::fallback(), "FormatError" },
        { PackageInfo { {}, QString(), u"58"_s }, RoomClientMetadata::fallback(), "FormatError" },
        { PackageInfo { {}, u"2.4+1"_s, u"58"_s }, RoomClientMetadata::fallback(), "FormatError" },
        { std::nullopt, RoomClientMetadata::fallback(), "StateError" },
    };
    for (const auto& c : cases) {
        // Reset for each row; otherwise the warning of an earlier row would be counted again.
        Log::resetForTesting();
        FixedPackageInfoSource source(c.info);
        EXPECT_EQ(clientMetadataOfPackage(source), c.expected);
        const QString warning = u"[im] package metadata unavailable: "_s;
        if (c.error) {
            // The first count proves there is a single warning, the second that its text goes on
            // with the name of the error right after the prefix.
            EXPECT_EQ(countLines(warning), 1);
            EXPECT_EQ(countLines(warning + QLatin1String(c.error)), 1);
        } else {
            EXPECT_EQ(countLines(warning), 0);
        }
    }
    EXPECT_EQ(RoomClientMetadata::fallback(), RoomClientMetadata(1, u"1.0.0"_s));
    EXPECT_EQ(RoomClientMetadata::fallback().client(), u"pelican"_s);
}

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::resetForTesting();
        window.resize(960, 640);
        host.channels = &channels;
        host.window = &window;
    }

    // Lets queued work finish while the window, channels and loopback server of the fixture still
    // exist.
    void TearDown() override { test::drainEvents(); }

    // The update wiring answers when the test says so.
    EntryInputs parts(Completer<UpdateController*> updates, bool mediaFails = false)
    {
        EntryInputs p;
        // The completer is captured by value, yet completing the test's own copy releases this
        // wait, so copies share one state. As a coroutine, the lambda reads the capture from its
        // closure, which has to outlive the wait.
        p.updateWiring = [updates](ChannelHost*) -> Task<UpdateController*> {
            co_return co_await updates.future();
        };
        p.initialiseMedia = [mediaFails] {
            if (mediaFails)
                throw std::runtime_error("no player");
        };
        p.package = packageOf(PackageInfo { u"compass_mobile"_s, u"2.4.0"_s, u"58"_s });
        p.openLogs = [this]() -> Task<> {
            ++logOpens;
            throw std::runtime_error("disk full");
            // Never reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of arriving through the returned task.
            co_return;
        };
        // The home page's secure values in memory, its servers on loopback.
        p.home.secureStore = std::make_shared<MemorySecureStore>();
        p.home.imConfig = ImConfig { imServer.url(u"/im"_s).toString() };
        p.home.agentHubUrl = u"ws://127.0.0.1:9/ws"_s;
        return p;
    }

    static HomePageView* homeOf(CompassMobileApp* app) { return app ? app->homePageView() : nullptr; }

    // Members are destroyed from the bottom up: the window goes first among the larger parts and
    // takes the app root with it, while channels, clock, server and the temporary folder are still
    // there.
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeHttpServer imServer;
    test::FakeClock clock;
    FakeChannelHost channels;
    QWidget window;
    AppHost host;
    int logOpens = 0;
};

TEST_F(EntryTest, TheRootShowsTheLoadingHomeOnlyOnceTheUpdateWiringIsReady)
{
    Completer<UpdateController*> updates;
    const auto shown = startEntry(host, parts(updates));
    test::drainEvents();
    EXPECT_FALSE(shown.isFinished()) << "the media runtime is ready, the update wiring is not";
    EXPECT_TRUE(window.findChildren<CompassMobileApp*>().isEmpty());
    // The log store is opened without waiting for the update wiring, and its failure does not stop
    // the start.
    EXPECT_EQ(logOpens, 1);

    // Null is a valid result: the wiring is ready but there is no controller, so no update gate is
    // built around the navigator.
    updates.complete(nullptr);
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    auto* app = window.findChild<CompassMobileApp*>();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->clientMetadata(), RoomClientMetadata(58, u"2.4.0"_s));
    EXPECT_EQ(app->updateGate(), nullptr) << "no controller: the navigator is not gated";
    EXPECT_EQ(appNavigator(), app->navigator());
    EXPECT_EQ(WindowServicesScope::channelHostOf(app), &channels) << "the window lends the runner's channels";
    ASSERT_NE(homeOf(app), nullptr);
    EXPECT_EQ(app->navigator()->currentPage(), homeOf(app)) << "the home page is the root route";
    // Before the first frame nothing is selected: the loading face.
    auto* hint = qobject_cast<LoadingHint*>(homeOf(app)->currentScreen());
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->accessibleName(), u"加载中…"_s);
    // The checks on the loading face have to come before the next runUntil(), because running the
    // event loop further lets the first frame pass and the bootstrap begin.
    EXPECT_FALSE(app->homePage()->bootstrapStarted());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), u"鹈鹕AI"_s);
    // A failing log store leaves no line behind.
    EXPECT_EQ(countLines(u"disk full"_s), 0);
    test::renderToGallery(window, u"app_loading"_s);

    // After the first frame the bootstrap primes CRM and nobody is signed in.
    ASSERT_TRUE(test::runUntil([&] { return homeOf(app)->shownScreen() == HomeScreen::SignIn; }));
    EXPECT_NE(qobject_cast<LoginPage*>(homeOf(app)->currentScreen()), nullptr);
    EXPECT_TRUE(app->homePage()->bootstrapStarted());
    EXPECT_NE(app->homePage()->identity(), nullptr);
    EXPECT_NE(app->homePage()->pushRegistrar(), nullptr);
    test::renderToGallery(window, u"app_sign_in"_s);
    {
        // Drawn from its outline: the same picture before the font configuration is read.
        LoadingHint alone;
        alone.resize(320, 120);
        test::renderToGallery(alone, u"app_loading_hint"_s);
    }
}

TEST_F(EntryTest, AFailingMediaRuntimeAndAFailingUpdateWiringStillShowTheRoot)
{
    Completer<UpdateController*> updates;
    const auto shown = startEntry(host, parts(updates, /*mediaFails=*/true));
    // Failed after startEntry() has begun, so the error reaches a start that is already waiting.
    // `shown` must finish all the same, and the app root must exist.
    updates.fail(std::make_exception_ptr(std::runtime_error("engine")));
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    auto* app = window.findChild<CompassMobileApp*>();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(countLines(u"[im.media] runtime unavailable"_s), 1);
    ASSERT_TRUE(test::runUntil([&] { return homeOf(app)->shownScreen() == HomeScreen::SignIn; }));
}

TEST_F(EntryTest, BadPackageMetadataStillReachesTheSignInScreenWithTheFallbackMetadata)
{
    Completer<UpdateController*> updates;
    auto p = parts(updates);
    // Both version and build are unusable here. The fallback, version 1.0.0 with build 1, has to
    // reach the app root and the home page alike.
    p.package = packageOf(PackageInfo { u"compass_mobile"_s, u"2.4+1"_s, u"0"_s });
    const auto shown = startEntry(host, std::move(p));
    updates.complete(nullptr);
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    auto* app = window.findChild<CompassMobileApp*>();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->clientMetadata(), RoomClientMetadata::fallback());
    EXPECT_EQ(app->homePage()->clientMetadata(), RoomClientMetadata::fallback());
    ASSERT_TRUE(test::runUntil([&] { return homeOf(app)->shownScreen() == HomeScreen::SignIn; }));
}

TEST_F(EntryTest, AnUpdateControllerGatesTheNavigator)
{
    auto trigger = std::make_unique<test::ScriptedUpdateTrigger>();
    // The controller takes ownership of the trigger on the next line; this raw pointer keeps it
    // reachable for publishing and is valid as long as the controller lives.
    auto* engine = trigger.get();
    UpdateController controller(std::move(trigger), UpdateControllerInputs {});
    Completer<UpdateController*> updates;
    // Completed before the start, so the wiring has its result ready when it is first awaited.
    updates.complete(&controller);
    const auto shown = startEntry(host, parts(updates));
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    auto* app = window.findChild<CompassMobileApp*>();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(app->updateGate(), nullptr);
    EXPECT_EQ(app->updateGate()->child(), app->navigator());
    engine->publish(test::updateSnapshot(UpdateState::Found, /*force=*/true));
    EXPECT_TRUE(app->updateGate()->isBlocking());
    // Left to the fixture, the app would be deleted with the window, which happens after this
    // local controller is gone.
    delete app; // before the controller it observes
}

TEST(FrameworkErrorHookTest, CriticalMessagesBecomeCrashLinesAndStillReachThePreviousHandler)
{
    // Static because a Qt message handler is a plain function pointer: the lambda may not capture,
    // but it can reach a static local.
    static int previousCalls = 0;
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString&) { ++previousCalls; });
    Log::resetForTesting();
    // Installed after the counting handler, so that handler is the previous one the hook has to
    // pass messages on to.
    installFrameworkErrorHook();
    qCritical("layout overflow");
    qWarning("only a warning");
    EXPECT_EQ(countLines(u"E [crash] qt: layout overflow"_s), 1);
    EXPECT_EQ(countLines(u"only a warning"_s), 0);
    // Both messages are passed on, the critical one and the warning; only the critical one also
    // became a crash line.
    EXPECT_EQ(previousCalls, 2);
    // Puts back the handler from before the test, which also takes the hook out for the tests that
    // follow.
    qInstallMessageHandler(before);
}

TEST(WindowLifecycleEventsTest, WindowEventsReachTheFenceAndAMinimiseCountsAsABackground)
{
    ViewingFence fence;
    ExternalActivityResumeGuard guard;
    AppResumeRefreshGate gate(guard);
    // Counts over the whole test, so the final value of 1 also shows that showing the window and
    // changing its focus start no update check.
    int updateChecks = 0;
    HomeLifecycleInputs hooks;
    hooks.checkUpdatesIfStale = [&] { ++updateChecks; };
    HomeLifecycle lifecycle(fence, gate, hooks);
    QWidget window;
    window.resize(320, 200);
    WindowLifecycleEvents events(&window, lifecycle);
    EXPECT_FALSE(fence.state().windowVisible) << "not shown yet";

    window.show();
    QEvent activate(QEvent::WindowActivate);
    // sendEvent() delivers before it returns, so the fence can be read on the next line without
    // running the event loop.
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_TRUE(fence.state().windowVisible);
    EXPECT_TRUE(fence.state().windowFocused);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    EXPECT_TRUE(fence.state().windowVisible);
    EXPECT_FALSE(fence.state().windowFocused);

    window.setWindowState(Qt::WindowMinimized);
    // The event carries the old state, and the new one is read from the widget. That is why
    // setWindowState() comes first and this event, for a minimise, names WindowNoState.
    QWindowStateChangeEvent minimized(Qt::WindowNoState);
    QCoreApplication::sendEvent(&window, &minimized);
    EXPECT_FALSE(fence.state().windowVisible);
    EXPECT_FALSE(fence.state().appResumed);
    window.setWindowState(Qt::WindowNoState);
    QWindowStateChangeEvent restored(Qt::WindowMinimized);
    QCoreApplication::sendEvent(&window, &restored);
    EXPECT_TRUE(fence.state().appResumed);
    EXPECT_EQ(updateChecks, 1) << "the restore after a minimise is a return from the background";
}

} // namespace
} // namespace pelican
