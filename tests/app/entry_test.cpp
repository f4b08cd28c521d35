#include "activity/external_activity_resume_guard.h"
#include "app_root.h"
#include "assembly/home_lifecycle.h"
#include "entry_internal.h"
#include "log/log.h"
#include "main.h"
#include "state/im/viewing_fence.h"
#include "window_lifecycle_events.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/gallery.h"
#include "ui/kit/navigator.h"
#include "ui/update/force_update_gate.h"
#include "ui/update/update_view_fixture.h"
#include "update/package_info_source.h"

#include <QWidget>
#include <QWindowStateChangeEvent>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace pelican {
namespace {

using test::FakeChannelHost;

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
        Log::resetForTesting();
        FixedPackageInfoSource source(c.info);
        EXPECT_EQ(clientMetadataOfPackage(source), c.expected);
        const QString warning = u"[im] package metadata unavailable: "_s;
        if (c.error) {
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

    void TearDown() override { test::drainEvents(); }

    // The update wiring answers when the test says so.
    EntryParts parts(Completer<UpdateController*> updates, bool mediaFails = false)
    {
        EntryParts p;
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
            co_return;
        };
        return p;
    }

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
    EXPECT_EQ(logOpens, 1);

    updates.complete(nullptr);
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    auto* app = window.findChild<CompassMobileApp*>();
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->clientMetadata(), RoomClientMetadata(58, u"2.4.0"_s));
    EXPECT_EQ(app->updateGate(), nullptr) << "no controller: the navigator is not gated";
    EXPECT_EQ(appNavigator(), app->navigator());
    auto* hint = qobject_cast<CenterHint*>(app->navigator()->currentPage());
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), u"加载中…"_s);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), u"鹈鹕AI"_s);
    // A failing log store leaves no line behind.
    EXPECT_EQ(countLines(u"disk full"_s), 0);
    test::renderToGallery(window, u"app_loading"_s);
}

TEST_F(EntryTest, AFailingMediaRuntimeAndAFailingUpdateWiringStillShowTheRoot)
{
    Completer<UpdateController*> updates;
    const auto shown = startEntry(host, parts(updates, /*mediaFails=*/true));
    updates.fail(std::make_exception_ptr(std::runtime_error("engine")));
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    EXPECT_NE(window.findChild<CompassMobileApp*>(), nullptr);
    EXPECT_EQ(countLines(u"[im.media] runtime unavailable"_s), 1);
}

TEST_F(EntryTest, AnUpdateControllerGatesTheNavigator)
{
    auto trigger = std::make_unique<test::ScriptedUpdateTrigger>();
    auto* engine = trigger.get();
    UpdateController controller(std::move(trigger), UpdateControllerOptions {});
    Completer<UpdateController*> updates;
    updates.complete(&controller);
    const auto shown = startEntry(host, parts(updates));
    ASSERT_TRUE(test::runUntil([&] { return shown.isFinished(); }));
    auto* app = window.findChild<CompassMobileApp*>();
    ASSERT_NE(app, nullptr);
    ASSERT_NE(app->updateGate(), nullptr);
    EXPECT_EQ(app->updateGate()->child(), app->navigator());
    engine->publish(test::updateSnapshot(UpdateState::Found, /*force=*/true));
    EXPECT_TRUE(app->updateGate()->isBlocking());
    delete app; // before the controller it observes
}

TEST(FrameworkErrorHookTest, CriticalMessagesBecomeCrashLinesAndStillReachThePreviousHandler)
{
    static int previousCalls = 0;
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString&) { ++previousCalls; });
    Log::resetForTesting();
    installFrameworkErrorHook();
    qCritical("layout overflow");
    qWarning("only a warning");
    EXPECT_EQ(countLines(u"E [crash] qt: layout overflow"_s), 1);
    EXPECT_EQ(countLines(u"only a warning"_s), 0);
    EXPECT_EQ(previousCalls, 2);
    qInstallMessageHandler(before);
}

TEST(WindowLifecycleEventsTest, WindowEventsReachTheFenceAndAMinimiseCountsAsABackground)
{
    ViewingFence fence;
    ExternalActivityResumeGuard guard;
    AppResumeRefreshGate gate(guard);
    int updateChecks = 0;
    HomeLifecycleHooks hooks;
    hooks.checkUpdatesIfStale = [&] { ++updateChecks; };
    HomeLifecycle lifecycle(fence, gate, hooks);
    QWidget window;
    window.resize(320, 200);
    WindowLifecycleEvents events(&window, lifecycle);
    EXPECT_FALSE(fence.state().windowVisible) << "not shown yet";

    window.show();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&window, &activate);
    EXPECT_TRUE(fence.state().windowVisible);
    EXPECT_TRUE(fence.state().windowFocused);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    EXPECT_TRUE(fence.state().windowVisible);
    EXPECT_FALSE(fence.state().windowFocused);

    window.setWindowState(Qt::WindowMinimized);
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
