/*
 * Tests how a user's font factor joins the platform's text scaling, first on the scaler alone and
 * then through the scope that turns key presses into percent steps. On Windows no scope may come
 * into being and no file may be written. On macOS a key press reaches the controller, the scaler
 * found below the host, the notice and at last the stored file.
 */
#include "core/files.h"
#include "core/platform_paths.h"
#include "state/shell/desktop_font_scale_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/scopes/desktop_font_scale_scope.h"
#include "ui/kit/style/desktop_font_text_scaler.h"
#include "ui/kit/style/text_scaler.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeClock;

struct FontScaleFixture : ::testing::Test {
    test::TempDir dir;
    // Built from the directory above, so the two members must stay in this order.
    QString path = dir.filePath(QStringLiteral("docs/desktop_font_scale.json"));
};

TEST(DesktopFontTextScalerTest, MultipliesThePlatformScalingAndCapsDenseAreas)
{
    const auto base = std::make_shared<LinearTextScaler>(1.25);
    const auto user = std::make_shared<DesktopFontTextScaler>(base, 1.2);
    // The factors multiply: 1.25 * 1.2 = 1.5, and so a size of 10 becomes 15.
    EXPECT_DOUBLE_EQ(user->textScaleFactor(), 1.5);
    EXPECT_DOUBLE_EQ(user->scale(10), 15);

    const auto big = std::make_shared<DesktopFontTextScaler>(base, 1.5);
    const auto capped = DesktopFontTextScaler::withMaximumUserFactor(big);
    // Only the user's part is cut, from 1.5 to 1.1; the platform's 1.25 stays, which gives 1.375
    // in place of 1.875.
    EXPECT_EQ(*capped, DesktopFontTextScaler(base, 1.1));
    for (const qreal f : { 1.0, 1.1 }) {
        const auto s = std::make_shared<DesktopFontTextScaler>(base, f);
        // This compares shared pointers: a factor within the cap must give back the same object,
        // not an equal copy.
        EXPECT_EQ(DesktopFontTextScaler::withMaximumUserFactor(s), s);
    }
    EXPECT_FALSE(*user == DesktopFontTextScaler(std::make_shared<LinearTextScaler>(1.0), 1.2));
}

TEST_F(FontScaleFixture, WindowsScopeIsInactiveAndTouchesNoFile)
{
    QWidget host;
    const PlatformPathsOverride paths(dir.path());
    EXPECT_EQ(DesktopFontScaleScope::install(&host, TargetPlatform::Windows), nullptr);
    host.show();
    QTest::keyClick(&host, Qt::Key_Equal, Qt::MetaModifier);
    EXPECT_DOUBLE_EQ(textScalerOf(&host)->textScaleFactor(), 1.0);
    // The listing does not descend into folders, so the store's default path is checked on its own
    // below.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_FALSE(QFile::exists(DesktopFontScaleStore::defaultPath()));
}

TEST_F(FontScaleFixture, ActiveScopeScalesTextBelowAndConfirmsEveryKeyPress)
{
    FakeClock clock;
    QWidget host;
    host.resize(800, 600);
    auto* child = new QWidget(&host);
    auto* scope = DesktopFontScaleScope::install(&host, TargetPlatform::MacOS, 2200, path);
    ASSERT_NE(scope, nullptr);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    test::drainEvents();

    // Two steps of ten percent, from 100 to 120.
    QTest::keyClick(&host, Qt::Key_Equal, Qt::MetaModifier);
    QTest::keyClick(&host, Qt::Key_Equal, Qt::MetaModifier);
    EXPECT_EQ(scope->controller()->percent(), 120);
    EXPECT_DOUBLE_EQ(textScalerOf(child)->textScaleFactor(), 1.2);
    EXPECT_EQ(scope->notice()->message(), std::optional<QString>(QStringLiteral("字体 120%")));

    QTest::keyClick(&host, Qt::Key_0, Qt::MetaModifier);
    EXPECT_EQ(scope->controller()->percent(), 100);
    // The keypad's minus arrives with an extra modifier and must still count.
    QTest::keyClick(&host, Qt::Key_Minus, Qt::MetaModifier | Qt::KeypadModifier);
    EXPECT_EQ(scope->controller()->percent(), 90);
    // Control does not count.
    QTest::keyClick(&host, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(scope->controller()->percent(), 90);

    // The same 2200 was given at install, so the notice has just run out.
    clock.advance(2200);
    EXPECT_EQ(scope->notice()->message(), std::nullopt);
    // The file is read after the store has become idle. The future is passed as an argument and
    // not captured, because the coroutine keeps its parameters while the temporary lambda and its
    // captures would be gone.
    test::await([](SharedFuture<> f) -> Task<> { co_await f; }(scope->store().idle()));
    EXPECT_EQ(readFileIfPresent(path), DesktopFontScaleStore::encode(90));
}

} // namespace
} // namespace pelican
