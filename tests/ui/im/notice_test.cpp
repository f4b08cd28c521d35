/*
 * Drives the three passing notices, namely the connection banner, the snack bar and the toast
 * pill, on a fake clock. Tests move time forward by hand and then read visibility, opacity or a
 * finished future, so no test waits in real time. The snack bar and the toast are reached through
 * one host per window, which is asked for again to inspect what was shown.
 */
#include "support/fake_clock.h"
#include "ui/im/connection_banner.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/kit/overlays/notice_pill.h"
#include "ui/kit/overlays/snack_bar_host.h"
#include "ui/kit/style/desktop_visual.h"

#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeClock;

TEST(ConnectionBannerTest, WidgetTakesNoSpaceWhileHidden)
{
    // Declared before the widgets, so it is in place before they are built and is destroyed after
    // them.
    FakeClock clock;
    ObservableBool connected(false);
    QWidget host;
    ConnectionBanner banner(&connected, 5000, &host);
    host.show();
    EXPECT_TRUE(banner.isHidden());
    // Being disconnected is not enough: the banner appears only after the 5000 ms delay has run
    // out, while a new connection hides it at once.
    clock.advance(5000);
    EXPECT_FALSE(banner.isHidden());
    connected.setValue(true);
    EXPECT_TRUE(banner.isHidden());
}

TEST(SnackBarTest, FileSavedNoticeRunsItsActionAndStillTimesOut)
{
    FakeClock clock;
    QWidget window;
    window.resize(800, 600);
    window.show();
    int reveals = 0;
    auto* host = SnackBarHost::of(&window);
    ASSERT_EQ(SnackBarHost::of(&window), host);

    auto pressed = SnackBarHost::show(&window, desktopFileSavedNotice([&] { ++reveals; }));
    ASSERT_TRUE(host->isVisible());
    EXPECT_EQ(host->controller()->current()->text, QStringLiteral("文件已保存"));
    // Gives the button rectangles for the current notice. They are used again for the second
    // notice, which has the same text in a host of the same size.
    const auto g = SnackBarHost::layout(host->size(), *host->controller()->current(), PaintContext::forWidget(host));
    QTest::mouseClick(host, Qt::LeftButton, {}, g.action.center().toPoint());
    EXPECT_EQ(reveals, 1);
    EXPECT_TRUE(pressed.isFinished());
    EXPECT_FALSE(host->isVisible());

    auto closed = SnackBarHost::show(&window, desktopFileSavedNotice([&] { ++reveals; }));
    // Closing finishes the future just as the action does, but must not run the callback, so the
    // count stays at 1.
    QTest::mouseClick(host, Qt::LeftButton, {}, g.close.center().toPoint());
    EXPECT_TRUE(closed.isFinished());
    EXPECT_EQ(reveals, 1);

    auto timed = SnackBarHost::show(&window, desktopFileSavedNotice([&] { ++reveals; }));
    clock.advance(theme().snackBar.defaultDurationMs);
    EXPECT_TRUE(timed.isFinished());
    EXPECT_EQ(reveals, 1);
}

TEST(NoticePillTest, FadesOnTheClockOrAtOnceWithReducedMotion)
{
    FakeClock clock;
    QWidget window;
    window.resize(600, 400);
    window.show();
    ToastHost::show(&window, QStringLiteral("链接已复制"), 1800);
    auto* pill = ToastHost::of(&window)->pill();
    ASSERT_NE(pill, nullptr);
    EXPECT_TRUE(pill->isVisible());
    EXPECT_TRUE(pill->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The clock has not moved since the toast was shown, so the fade cannot be complete yet.
    EXPECT_LT(pill->opacity(), 1.0);
    clock.advance(theme().notice.fadeMs + 20);
    EXPECT_DOUBLE_EQ(pill->opacity(), 1.0);
    EXPECT_EQ(pill->geometry().top(), int(theme().notice.pillTop));
    EXPECT_NEAR(pill->geometry().center().x(), 300, 1);
    // Covers the 1800 ms of display and the fade out, with 20 ms to spare.
    clock.advance(1800 + theme().notice.fadeMs + 20);
    EXPECT_FALSE(pill->isVisible());

    // Must be in force before the toast is shown; the full opacity is then expected without the
    // clock moving.
    ReducedMotionScope reduce(true, &window);
    ToastHost::show(&window, QStringLiteral("again"), 1800);
    EXPECT_DOUBLE_EQ(pill->opacity(), 1.0);
}

} // namespace
} // namespace pelican
