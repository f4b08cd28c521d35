/*
 * Drives the audio bar through button clicks, key presses and awaited calls, with a scripted
 * player and a fake clock in place of real playback and time. The fixture's factory records the
 * script of every player it makes, so a test can set what a player reports, make it fail, and read
 * back its opens, plays, pauses and seeks. Opening and seeking finish asynchronously, so tests
 * await the call or run events before checking the result. The last two tests need no fixture and
 * check time conversion and track geometry directly.
 */
#include "ui/scribe/recording/scribe_audio.h"
#include "ui/scribe/common/scribe_touch.h"

#include "scribe_ui_fixture.h"

#include <QApplication>
#include <QPainter>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace pelican {
namespace {

class ScribeAudioTest : public ::testing::Test {
protected:
    ScribeAudioTest()
    {
        // failOpen is copied when a player is made, so it must be set before a bar first opens;
        // after that only the player's own script counts.
        setScribeAudioPlayerFactory([this] {
            auto script = std::make_shared<test::FakeScribePlayer::Script>();
            script->failOpen = failOpen;
            players.append(script);
            return std::make_unique<test::FakeScribePlayer>(script);
        });
    }
    // The factory captures this, so leaving it installed would keep a dangling pointer once the
    // fixture is gone.
    ~ScribeAudioTest() override { setScribeAudioPlayerFactory({}); }

    std::unique_ptr<ScribeAudio> bar(qint64 duration = 120, int width = 520, QList<double> waveform = {})
    {
        auto made = std::make_unique<ScribeAudio>(u"https://audio.example/a.m4a"_s, duration, &controller,
            std::move(waveform), true);
        made->resize(width, 40);
        made->show();
        return made;
    }

    test::FakeClock clock;
    ScribeAudioController controller;
    // Ordered by when bars first need a player, not by when they are built: constructing a bar
    // adds nothing here.
    QList<std::shared_ptr<test::FakeScribePlayer::Script>> players;
    bool failOpen = false;
};

TEST_F(ScribeAudioTest, ASourceThatCannotOpenShowsTheFailureAndThePlayGlyphAgain)
{
    failOpen = true;
    auto b = bar();
    test::await(b->toggle());
    EXPECT_EQ(b->error(), ScribeAudio::kPlayFailed);
    EXPECT_FALSE(b->isPlaying());
    EXPECT_FALSE(b->isBusy());
    EXPECT_EQ(b->playButton()->accessibleName(), u"播放录音"_s);
    // Still usable: the next tap tries again.
    players.first()->failOpen = false;
    // The retry goes through the same player, which is why its script was changed rather than the
    // fixture's flag, and why it counts two opens.
    test::await(b->toggle());
    EXPECT_FALSE(b->error());
    EXPECT_TRUE(b->isPlaying());
    EXPECT_EQ(b->playButton()->accessibleName(), u"暂停"_s);
    EXPECT_EQ(players.first()->opens, 2);
}

TEST_F(ScribeAudioTest, TheTickerFollowsThePlayerAndASecondBarResetsTheFirst)
{
    auto first = bar();
    auto second = bar();
    QTest::mouseClick(first->playButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return first->isPlaying(); }));
    // Position and length are in milliseconds: after one tick 30500 reads as 00:30, and 200000
    // replaces the 120 seconds given to the constructor, giving 03:20.
    players[0]->state = { 30500, 200000, true };
    clock.advance(ScribeAudio::kTickMs);
    EXPECT_EQ(first->timeText(), u"00:30 / 03:20"_s);
    EXPECT_EQ(first->duration(), 200);

    test::await(second->toggle());
    EXPECT_EQ(ScribeAudio::active(), second.get());
    EXPECT_FALSE(first->isPlaying());
    EXPECT_FALSE(first->isOpened());
    // The reset also drops the length the player reported and returns to the constructor's 120
    // seconds.
    EXPECT_EQ(first->timeText(), u"00:00 / 02:00"_s);
    EXPECT_EQ(players[0]->pauses, 1);
    // The first bar's ticker stopped with it.
    players[0]->state = { 50000, 200000, true };
    clock.advance(ScribeAudio::kTickMs * 2);
    EXPECT_EQ(first->position(), 0);
}

TEST_F(ScribeAudioTest, ASeekRequestOpensAndPlaysOrJumpsWithoutPlaying)
{
    auto b = bar();
    controller.seek(62.5);
    ASSERT_TRUE(test::runUntil([&] { return b->isPlaying(); }));
    EXPECT_EQ(players[0]->seeks, QList<qint64> { 62500 });
    EXPECT_EQ(b->position(), 62.5);

    // A separate controller keeps the next seek from reaching the first bar.
    ScribeAudioController other;
    ScribeAudio paused(u"b.m4a"_s, 120, &other, {}, true);
    paused.show();
    // Scrubbing opens the bar without starting it, yet still stops the bar that was playing.
    test::await(paused.scrub(10));
    EXPECT_TRUE(paused.isOpened());
    EXPECT_FALSE(paused.isPlaying());
    EXPECT_FALSE(b->isPlaying());
    other.seek(62.5);
    test::drainEvents();
    EXPECT_EQ(players[1]->plays, 0);
    EXPECT_EQ(players[1]->seeks, (QList<qint64> { 10000, 62500 }));
}

TEST_F(ScribeAudioTest, WithoutADurationTheTrackIsInertAndSkipsGoToZero)
{
    auto b = bar(0);
    EXPECT_FALSE(b->trackView()->isEnabled());
    QTest::mouseClick(b->trackView(), Qt::LeftButton, {}, QPoint(100, 10));
    test::drainEvents();
    EXPECT_TRUE(players.isEmpty());
    // Unlike the track, a skip button still opens the player, but with a length of 0 the target is
    // held at 0.
    QTest::mouseClick(b->forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return b->isOpened(); }));
    EXPECT_EQ(b->position(), 0);
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(b->position(), 0);
}

TEST_F(ScribeAudioTest, SkipsStayInsideTheRecordingAndTheTrackJumps)
{
    auto b = bar(100);
    test::await(b->scrub(10));
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(b->position(), 0);
    test::await(b->scrub(95));
    QTest::mouseClick(b->forwardButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_EQ(b->position(), 100);
    const QWidget* track = b->trackView();
    // A quarter of the width maps to 25 of 100 seconds; the tolerance absorbs the rounding to
    // whole pixels.
    QTest::mouseClick(b->trackView(), Qt::LeftButton, {}, QPoint(track->width() / 4, 10));
    test::drainEvents();
    EXPECT_NEAR(b->position(), 25, 1);
}

TEST_F(ScribeAudioTest, BackgroundingPausesAPlayingBar)
{
    auto b = bar();
    test::await(b->toggle());
    ASSERT_TRUE(b->isPlaying());
    b->setApplicationState(Qt::ApplicationHidden);
    test::drainEvents();
    EXPECT_FALSE(b->isPlaying());
    EXPECT_EQ(players[0]->pauses, 1);
}

TEST_F(ScribeAudioTest, TheRateCyclesAndAFailureKeepsTheOldRate)
{
    auto b = bar();
    // No player is open yet, so the bar keeps the rate itself; the fourth click wraps from 2.0 to
    // 1.0.
    for (const double expected : { 1.25, 1.5, 2.0, 1.0 }) {
        QTest::mouseClick(b->rateButton(), Qt::LeftButton);
        EXPECT_EQ(b->rate(), expected);
    }
    // A rate outside the cycle falls back to 1.0.
    EXPECT_EQ(ScribeAudio::nextRate(3.0), 1.0);
    test::await(b->toggle());
    QTest::mouseClick(b->rateButton(), Qt::LeftButton);
    EXPECT_EQ(players[0]->rate, 1.25);
    players[0]->failRate = true;
    // This click would move on to 1.5, but the player refuses, so 1.25 stays.
    QTest::mouseClick(b->rateButton(), Qt::LeftButton);
    EXPECT_EQ(b->rate(), 1.25);
    EXPECT_EQ(b->error(), ScribeAudio::kRateFailed);
}

TEST_F(ScribeAudioTest, NarrowBarsShowThePositionAloneAndNoSkips)
{
    // 3725 seconds is 1:02:05. The switch to the wide layout lies above 300 pixels and no higher
    // than 420.
    auto b = bar(3725, 300);
    EXPECT_FALSE(b->isWide());
    EXPECT_FALSE(b->backButton()->isVisible());
    EXPECT_EQ(b->timeText(), u"00:00"_s);
    b->resize(420, 40);
    EXPECT_TRUE(b->isWide());
    EXPECT_TRUE(b->backButton()->isVisible());
    EXPECT_EQ(b->timeText(), u"00:00 / 1:02:05"_s);
}

TEST_F(ScribeAudioTest, TabReachesTheControlsAndEnterPressesPlay)
{
    auto b = bar();
    // Keyboard focus needs an active window; without one focusWidget() can be null.
    QApplication::setActiveWindow(b.get());
    b->playButton()->setFocus();
    QTest::keyClick(b->playButton(), Qt::Key_Return);
    ASSERT_TRUE(test::runUntil([&] { return b->isPlaying(); }));
    QList<QWidget*> reached;
    // Collects where focus lands over five tabs, so the check covers reachability and not a fixed
    // order.
    for (int i = 0; i < 5; ++i) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_TRUE(at);
        QTest::keyClick(at, Qt::Key_Tab);
        reached.append(QApplication::focusWidget());
    }
    for (QWidget* w : { b->trackView(), static_cast<QWidget*>(b->backButton()), static_cast<QWidget*>(b->forwardButton()),
             static_cast<QWidget*>(b->rateButton()) })
        EXPECT_TRUE(reached.contains(w));
    b->rateButton()->setFocus();
    QTest::keyClick(b->rateButton(), Qt::Key_Space);
    EXPECT_EQ(b->rate(), 1.25);
}

TEST(ScribeAudioTimes, DurationsAndTimestampsReadAndWriteTimeTexts)
{
    EXPECT_EQ(scribeDuration(0), u"00:00"_s);
    EXPECT_EQ(scribeDuration(62), u"01:02"_s);
    EXPECT_EQ(scribeDuration(3725), u"1:02:05"_s);
    // A part that isn't a number counts as 0, as in x:10, and so does a run of 400 nines;
    // seventeen nines as minutes give no value at all.
    const QList<std::pair<QString, std::optional<double>>> stamps = { { u"01:02"_s, 62 }, { u"1:02:03"_s, 3723 },
        { u"x:10"_s, 10 }, { u"5"_s, 5 }, { QString(400, u'9'), 0 },
        { u"99999999999999999:00"_s, std::nullopt } };
    for (const auto& [text, seconds] : stamps)
        EXPECT_EQ(scribeTimestamp(text), seconds) << text.left(20).toStdString();
    EXPECT_EQ(scribeMillis(62.5), 62500);
    // Too large for a 64-bit millisecond count, so there is no value instead of an overflow.
    EXPECT_EQ(scribeMillis(1e300), std::nullopt);
    EXPECT_EQ(scribeMillis(std::nullopt), std::nullopt);
}

TEST(ScribeAudioTrackLayout, BarsBeforeThePlayedShareAreAccentedAndHitsScale)
{
    // Twenty samples over 200 pixels give a pitch of 10: bar 3 starts at 30, is 9 wide with a gap
    // of 1, and a level of 0.5 fills half of the height of 20.
    const QList<double> wave(20, 0.5);
    const ScribeAudioTrack track = ScribeAudioTrack::layout(QSizeF(200, 20), 0.5, wave);
    ASSERT_EQ(track.bars.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(track.bars[i].played, i < 10) << i;
    EXPECT_DOUBLE_EQ(track.bars[3].rect.left(), 30);
    EXPECT_DOUBLE_EQ(track.bars[3].rect.width(), 9);
    EXPECT_DOUBLE_EQ(track.bars[3].rect.height(), 10);
    // A silent sample still gets 8% of the height, here 1.6, so its bar stays visible.
    const ScribeAudioTrack low = ScribeAudioTrack::layout(QSizeF(200, 20), 0, { 0.0 });
    EXPECT_DOUBLE_EQ(low.bars[0].rect.height(), 20 * 0.08);
    // Without a waveform there are no bars, just a played strip of 0.25 * 200 = 50 with the knob
    // at its end, centred vertically.
    const ScribeAudioTrack plain = ScribeAudioTrack::layout(QSizeF(200, 20), 0.25, {});
    EXPECT_TRUE(plain.bars.isEmpty());
    EXPECT_DOUBLE_EQ(plain.played.width(), 50);
    EXPECT_EQ(plain.knob, QPointF(50, 10));
    // 50 / 200 * 120 = 30 seconds; a hit left of the track is held at 0, and a zero duration gives
    // no position.
    EXPECT_EQ(ScribeAudioTrack::hitTest(50, 200, 120), 30);
    EXPECT_EQ(ScribeAudioTrack::hitTest(-5, 200, 120), 0);
    EXPECT_EQ(ScribeAudioTrack::hitTest(50, 200, 0), std::nullopt);
}

} // namespace
} // namespace pelican
