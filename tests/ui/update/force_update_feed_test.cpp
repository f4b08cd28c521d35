/*
 * Takes a forced update from feed to installer launch, with a local HTTP server, a scripted
 * channel host and a fake clock around the Windows engine. The fixture serves a feed that names
 * build 58 while the installed package reports 57, and gives the engine to an UpdateController,
 * which the gate in the test watches. The test then follows the gate as it blocks the app, reaches
 * the ready state, survives a failed launch and succeeds on the retry.
 */
#include "activity/activity_registry.h"
#include "core/platform_paths.h"
#include "support/event_loop.h"
#include "support/fake_channel_host.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "ui/kit/controls/styled_button.h"
#include "ui/update/force_update_gate.h"
#include "update/package_info_source.h"
#include "update/update_controller.h"
#include "update/windows_update_engine.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

// The gate over the real Windows engine: a forced build named by a loopback feed, downloaded,
// verified and handed to a scripted runner.
namespace pelican {
namespace {

const QString kChannel = u"com.orbel.pelican/update"_s;
const QString kFeedPath = u"/crm/pelican/windows/latest.json"_s;
const QString kInstallerPath = u"/dl/pelican-setup-58.exe"_s;
const QByteArray kInstaller(48, 'w');

class ForceUpdateFeedTest : public ::testing::Test {
protected:
    ForceUpdateFeedTest()
    {
        // The digest is computed from the same bytes that the installer route serves, so the hash
        // in the feed stays right if kInstaller changes.
        const QByteArray digest = QCryptographicHash::hash(kInstaller, QCryptographicHash::Sha256).toHex();
        server.route("GET", kFeedPath,
            test::FakeHttpReply::json(200,
                "{\"version\":\"2.4.0\",\"buildNumber\":58,\"changelog\":\"修复\",\"forceUpdate\":true,"
                "\"windows\":{\"url\":\""
                    + server.url(kInstallerPath).toEncoded() + "\",\"sha256\":\"" + digest + "\"}}"));
        server.route("GET", kInstallerPath, test::FakeHttpReply::text(200, kInstaller, "application/octet-stream"));
        WindowsUpdateEngine::Options o;
        o.settings.feedUrl = server.url(kFeedPath);
        // The 48-byte installer is well below this limit.
        o.settings.maxInstallerBytes = 1024;
        o.package = std::make_shared<FixedPackageInfoSource>(
            PackageInfo { u"compass_mobile"_s, u"2.3.0"_s, u"57"_s });
        // A constant instead of real randomness keeps whatever the engine derives from it the same
        // on each run.
        o.random = [] { return 0.5; };
        // Exit codes are recorded instead of ending the process, so the test can go on and check
        // them.
        o.exit = [this](int code) { exitCodes.append(code); };
        auto e = std::make_unique<WindowsUpdateEngine>(&host, o);
        // The plain pointer is taken before ownership moves to the controller and is valid only as
        // long as the controller lives.
        engine = e.get();
        UpdateControllerInputs co;
        co.requiresInstallConfirmation = true;
        co.installActivities = &registry;
        co.autoInstallWhenIdle = true;
        controller = std::make_unique<UpdateController>(std::move(e), co);
    }

    // The order of these members matters: paths reads root while being constructed, and the
    // controller comes after the clock, server, host and registry, so it and its engine are
    // destroyed before them.
    test::FakeClock clock;
    test::TempDir root;
    PlatformPathsOverride paths { root.path() };
    test::FakeHttpServer server;
    test::FakeChannelHost host;
    ActivityRegistry registry;
    WindowsUpdateEngine* engine = nullptr;
    std::unique_ptr<UpdateController> controller;
    QList<int> exitCodes;
};

TEST_F(ForceUpdateFeedTest, ForcedBuildBlocksUntilTheRunnerTakesTheInstaller)
{
    QWidget window;
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(800, 600);
    auto* app = new QWidget;
    auto* field = new QLineEdit(app);
    auto* gate = new ForceUpdateGate(controller.get(), app, &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(gate);
    window.show();

    test::await(engine->start());
    // Starting the engine does not block the app by itself; the gate closes after the clock has
    // moved on by 30 s. The replies arrive through the event loop, which is why the test waits
    // with runUntil() instead of checking at once.
    EXPECT_FALSE(gate->isBlocking());
    clock.advance(30'000);
    ASSERT_TRUE(test::runUntil([&] { return gate->isBlocking(); }));
    EXPECT_FALSE(field->isVisible());
    ASSERT_TRUE(test::runUntil(
        [&] { return controller->snapshot().state == UpdateState::ReadyToInstall; }))
        << controller->snapshot().toString().toStdString();
    ASSERT_TRUE(gate->isBlocking());
    auto* surface = gate->surface();
    EXPECT_EQ(surface->findChild<QLabel*>(u"force-update-title"_s)->text(), u"需要更新到 2.4.0+58"_s);

    // The runner cannot start the installer: the gate says so and offers the retry.
    auto draft = registry.acquire(ActivitySite::ChatComposerDraft);
    // The answer is scripted before the click, so it is in place when the engine calls the runner.
    host.answer(kChannel, u"installUpdate"_s, CodecValue(u"launchFailed"_s));
    auto* install = surface->findChild<StyledButton*>(u"force-update-install"_s);
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->text(), u"重启并更新"_s);
    QTest::mouseClick(install, Qt::LeftButton);
    // Waits until the failed attempt is over, because the message and the button text describe its
    // outcome.
    ASSERT_TRUE(test::runUntil([&] { return !controller->installing(); }));
    EXPECT_EQ(host.callCount(kChannel, u"installUpdate"_s), 1) << "a forced install ignores the open draft";
    EXPECT_EQ(surface->findChild<QLabel*>(u"force-update-message"_s)->text(),
        u"无法启动更新安装，应用尚未退出。请重试；若仍失败，请联系管理员。"_s);
    EXPECT_EQ(install->text(), u"重试重启更新"_s);

    // The new answer replaces the failure, and the same button, now labelled as a retry, is
    // pressed again.
    host.answer(kChannel, u"installUpdate"_s, CodecValue(u"accepted"_s));
    QTest::mouseClick(install, Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !exitCodes.isEmpty(); }));
    // One entry of 0 means that exit was requested once and with success. The gate must still
    // block afterwards, as the app stays covered until the process is gone.
    EXPECT_EQ(exitCodes, QList<int> { 0 });
    EXPECT_TRUE(gate->isBlocking());
}

} // namespace
} // namespace pelican
