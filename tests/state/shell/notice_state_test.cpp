/*
 * Checks three pieces of timed shell feedback against a fake clock: a short notice, a banner for a
 * lost connection and a queue of snack bars. A call or a connection change starts or stops a
 * timer, and the tests advance the clock to one millisecond before a deadline and then onto it.
 * The clock is never passed to the objects; each test declares it ahead of them.
 */
#include "state/shell/connection_banner_controller.h"
#include "state/shell/snack_bar_controller.h"
#include "state/shell/transient_notice.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::FakeClock;

std::optional<QString> text(const char* s) { return QString::fromUtf8(s); }

TEST(TransientNoticeTest, HidesAfterItsDurationAndNewerShowWins)
{
    FakeClock clock;
    TransientNotice notice;
    QSignalSpy changes(&notice, &ChangeNotifier::changed);
    notice.show(QStringLiteral("  字体 110%  "));
    EXPECT_EQ(notice.message(), text("字体 110%"));
    clock.advance(1000);
    notice.show(QStringLiteral("字体 120%"));
    // On the clock this is 2199. The next 1000 ms cross 2200, where the first notice's own 2200 ms
    // would end, and the second still shows; it goes at 3200, 2200 ms after its show.
    clock.advance(1199); // the first timer would fire here
    EXPECT_EQ(notice.message(), text("字体 120%"));
    clock.advance(1000);
    EXPECT_EQ(notice.message(), text("字体 120%"));
    clock.advance(1);
    EXPECT_EQ(notice.message(), std::nullopt);
    EXPECT_EQ(changes.count(), 3);
}

TEST(TransientNoticeTest, BlankShowAndClearHideAtOnceNotifyingOnlyWhenShown)
{
    FakeClock clock;
    TransientNotice notice(6000);
    QSignalSpy changes(&notice, &ChangeNotifier::changed);
    notice.clear();
    EXPECT_EQ(changes.count(), 0);
    notice.show(QStringLiteral("已复制"));
    // Text that is blank after trimming means hide, and the 6000 ms timer goes with it, as the
    // timer count shows.
    notice.show(QStringLiteral("  "));
    EXPECT_EQ(notice.message(), std::nullopt);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(TransientNoticeTest, DisposeStopsForGoodWithoutNotifying)
{
    FakeClock clock;
    TransientNotice notice;
    notice.show(QStringLiteral("a"));
    QSignalSpy changes(&notice, &ChangeNotifier::changed);
    notice.dispose();
    EXPECT_EQ(notice.message(), std::nullopt);
    notice.show(QStringLiteral("b"));
    notice.clear();
    notice.dispose();
    clock.advance(5000);
    EXPECT_EQ(notice.message(), std::nullopt);
    EXPECT_EQ(changes.count(), 0);
}

TEST(ConnectionBannerTest, ShowsOnlyAfterFiveSecondsWithoutConnection)
{
    FakeClock clock;
    ObservableBool connected(false);
    // The value is already false here, so the five seconds run from construction, without a change
    // to start them.
    ConnectionBannerController banner(&connected);
    clock.advance(4999);
    EXPECT_FALSE(banner.isBannerVisible());
    clock.advance(1);
    EXPECT_TRUE(banner.isBannerVisible());

    connected.setValue(true);
    EXPECT_FALSE(banner.isBannerVisible());
    EXPECT_FALSE(banner.isWaiting());

    // A short interruption never shows; a new one waits the full time again.
    connected.setValue(false);
    clock.advance(4900);
    connected.setValue(true);
    // Long enough to pass the old deadline, which was 100 ms away, so a timer left running would
    // show the banner.
    clock.advance(5000);
    EXPECT_FALSE(banner.isBannerVisible());
    connected.setValue(false);
    clock.advance(4999);
    EXPECT_FALSE(banner.isBannerVisible());
    clock.advance(1);
    EXPECT_TRUE(banner.isBannerVisible());
}

TEST(ConnectionBannerTest, DisposedControllerStopsListening)
{
    FakeClock clock;
    ObservableBool connected(false);
    ConnectionBannerController controller(&connected);
    controller.dispose();
    clock.advance(6000);
    EXPECT_FALSE(controller.isBannerVisible());
    EXPECT_EQ(clock.pendingTimers(), 0);
    // Going from true to false starts a wait in a live controller; here no timer appears.
    connected.setValue(true);
    connected.setValue(false);
    EXPECT_EQ(clock.pendingTimers(), 0);
}

SnackBarSpec bar(const QString& text, int ms = 4000)
{
    SnackBarSpec spec;
    spec.text = text;
    spec.durationMs = ms;
    return spec;
}

TEST(SnackBarTest, BarsQueueTimeOutAndAnswerWhyTheyClosed)
{
    FakeClock clock;
    SnackBarController bars;
    auto first = bars.show(bar(QStringLiteral("操作失败，请重试"), 4000));
    auto second = bars.show(bar(QStringLiteral("打开单聊失败，请重试"), 1000));
    EXPECT_EQ(bars.current()->text, QStringLiteral("操作失败，请重试"));
    clock.advance(3999);
    EXPECT_FALSE(first.isFinished());
    clock.advance(1);
    EXPECT_EQ(test::await([](SharedFuture<SnackBarClosedReason> f) -> Task<SnackBarClosedReason> {
        co_return co_await f;
    }(first)),
        SnackBarClosedReason::Timeout);
    // The next bar's time starts when it shows.
    ASSERT_NE(bars.current(), nullptr);
    EXPECT_EQ(bars.current()->text, QStringLiteral("打开单聊失败，请重试"));
    // Shown at 4000, the second bar ends at 5000; counted from its queueing, its 1000 ms would
    // have run out behind the first.
    clock.advance(1000);
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(bars.current(), nullptr);

    SnackBarSpec sticky = bar(QStringLiteral("x"));
    // Persist outranks the helper's 4000 ms duration, so the bar stays until it is removed.
    sticky.persist = true;
    auto third = bars.show(sticky);
    clock.advance(60000);
    EXPECT_FALSE(third.isFinished());
    bars.removeAll();
    EXPECT_TRUE(third.isFinished());
}

} // namespace
} // namespace pelican
