/*
 * Checks voice bubbles from the tap to the end of playback: fetching the file, opening and playing
 * it, pausing, failing, and handing over from one bubble to another. At most one bubble is the
 * active one, which is shared by all bubbles, so most tests watch both a bubble's own state and
 * RoomVoiceMessageBubble::active(). A tap leads to a download unless the file is cached, then to
 * open and play on a fake playback; the bubble counts as playing only when that playback reports
 * it. The rest covers send states, the wave, the transcript panel and the pill's geometry.
 */
#include "support/fake_clock.h"
#include "ui/kit/navigation/reduced_motion.h"
#include "ui/room/media/room_media_fakes.h"
#include "ui/room/media/room_voice_bubble.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// The 4 bytes match what serve() sends, and the default 3000 ms is the 3″ seen in the labels.
ImFileMeta voiceMeta(const QString& id, qint64 ms = 3000)
{
    auto m = test::scriptedDocument(id, id + u".m4a"_s, 4, u"audio/mp4"_s);
    m.kind = u"voice"_s;
    m.durationMs = ms;
    return m;
}

class RoomVoiceBubbleTest : public ::testing::Test {
protected:
    // The window is deleted here, not left to the members, so the bubbles go while the cache, the
    // logs and the clock still exist. Draining then lets work they left behind finish before those
    // members are destroyed too.
    ~RoomVoiceBubbleTest() override
    {
        delete window;
        test::drainEvents();
    }
    RoomVoiceMessageBubbleInputs inputs(const QString& id, bool unread = false)
    {
        RoomVoiceMessageBubbleInputs in;
        in.bubbleKey = u"room-voice-"_s + id;
        in.unreadKey = u"room-voice-unread-"_s + id;
        in.transcriptKey = u"room-voice-transcript-"_s + id;
        in.transcriptRetryKey = u"room-voice-retry-"_s + id;
        in.meta = voiceMeta(id);
        in.fileAccess = &files.access;
        in.canPlay = true;
        in.unread = unread;
        in.onListened = [this, id] { listened << id; };
        // Looks up the log when called, not when made, so it is fine that the log is added only
        // below.
        in.playbackFactory = [this, id]() -> std::unique_ptr<RoomVoicePlayback> {
            auto p = std::make_unique<test::FakeVoicePlayback>(logs[id]);
            // A plain pointer to a playback the bubble owns: valid only while the bubble keeps it,
            // and replaced when another bubble with the same id makes its own.
            players[id] = p.get();
            return p;
        };
        // emplace() changes nothing when the id is known, so repeated calls for one id go on
        // writing to the same log.
        logs.emplace(id, std::make_shared<test::FakeVoicePlayback::Log>());
        return in;
    }
    RoomVoiceMessageBubble* bubble(RoomVoiceMessageBubbleInputs in)
    {
        auto* b = new RoomVoiceMessageBubble(std::move(in), window);
        b->resize(b->sizeHint());
        window->show();
        // Needed from the second bubble on, as Qt does not show a child that is added to a window
        // already visible.
        b->show();
        return b;
    }
    /// Answers the download of the newest request with the voice file.
    void serve()
    {
        // Goes to the newest exchange, whichever bubble asked for it; "opus" has the 4 bytes the
        // head announces.
        files.transport->head(200, 4);
        files.transport->chunk("opus");
        files.transport->finish();
    }
    void tap(RoomVoiceMessageBubble* b) { QTest::mouseClick(b->pill(), Qt::LeftButton, {}, b->pill()->rect().center()); }
    /// Taps `b`, serves its file unless it is cached, and waits until its playback was asked
    /// to play; then the playback reports playing.
    void play(RoomVoiceMessageBubble* b, const QString& id)
    {
        // Both counts are taken before the tap, because either may grow first: a file not yet
        // cached brings a new request, a cached or opened one goes straight to a playback call.
        const auto before = files.transport->exchanges.size();
        const auto calls = logs[id]->calls.size();
        tap(b);
        ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() > before || logs[id]->calls.size() > calls; }));
        if (files.transport->exchanges.size() > before)
            serve();
        // A new call alone is not enough, as the log grows already when open() begins; loading()
        // must have ended too. A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(test::runUntil([&] { return logs[id]->calls.size() > calls && !b->loading(); }));
        players[id]->emitPlaying(true);
    }

    test::FakeClock clock;
    test::TempDir dir;
    test::ScriptedFileCache files { dir.path() };
    QWidget* window = new QWidget;
    std::map<QString, std::shared_ptr<test::FakeVoicePlayback::Log>> logs;
    std::map<QString, test::FakeVoicePlayback*> players;
    QStringList listened;
};

TEST_F(RoomVoiceBubbleTest, BTakesOverFromAAfterAStoppedAndAsLateStartIsDropped)
{
    auto* a = bubble(inputs(u"a"_s, true));
    auto* b = bubble(inputs(u"b"_s));
    play(a, u"a"_s);
    EXPECT_TRUE(a->playing());
    EXPECT_EQ(RoomVoiceMessageBubble::active(), a);
    EXPECT_TRUE(logs[u"a"_s]->calls.first().startsWith(u"open:"_s));

    // Keeps A's stop() waiting, so the test can look at the moment between the request to stop and
    // its end.
    logs[u"a"_s]->holdStop = true;
    tap(b);
    // A is idle at once and asked to stop; B waits for that stop before it looks for its file.
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(logs[u"a"_s]->calls.last(), u"stop"_s);
    test::drainEvents();
    EXPECT_FALSE(b->loading());
    // The one request is A's own, from its first play.
    EXPECT_EQ(files.transport->exchanges.size(), 1u);
    logs[u"a"_s]->stopWaits.back().complete();
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 2; }));
    EXPECT_TRUE(b->loading());

    // A is tapped again while B still loads: B's start is overtaken and drops its file.
    logs[u"a"_s]->holdStop = false;
    tap(a);
    // The newest request is B's, since A needs no new download. B's file thus arrives after A has
    // taken over again, and B must not open it.
    serve();
    test::drainEvents();
    EXPECT_EQ(RoomVoiceMessageBubble::active(), a);
    EXPECT_FALSE(b->loading());
    EXPECT_TRUE(logs[u"b"_s]->calls.isEmpty());
    // A resumes the file it opened before.
    ASSERT_TRUE(test::runUntil([&] { return logs[u"a"_s]->calls.last() == u"play"_s; }));
}

TEST_F(RoomVoiceBubbleTest, PauseResumeAndReplayUseTheOpenedFileAndReportListenedOnce)
{
    auto* a = bubble(inputs(u"a"_s, true));
    play(a, u"a"_s);
    EXPECT_EQ(listened, QStringList { u"a"_s });
    tap(a);
    ASSERT_TRUE(test::runUntil([&] { return !a->playing(); }));
    EXPECT_EQ(logs[u"a"_s]->calls.last(), u"pause"_s);
    // A pause keeps the bubble active, while completion, checked below, gives the place up.
    EXPECT_EQ(RoomVoiceMessageBubble::active(), a);

    tap(a);
    ASSERT_TRUE(test::runUntil([&] { return logs[u"a"_s]->calls.last() == u"play"_s; }));
    players[u"a"_s]->emitPlaying(true);
    players[u"a"_s]->emitCompleted();
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(RoomVoiceMessageBubble::active(), nullptr);
    tap(a);
    ASSERT_TRUE(test::runUntil([&] { return logs[u"a"_s]->calls.size() == 4; }));
    EXPECT_EQ(logs[u"a"_s]->calls.last(), u"play"_s);
    players[u"a"_s]->emitPlaying(true);
    EXPECT_EQ(listened.size(), 1);
    // One playback and one download serve the whole run of pausing, resuming and replaying, and
    // the message is reported as listened a single time.
    EXPECT_EQ(logs[u"a"_s]->made, 1);
    EXPECT_EQ(files.transport->exchanges.size(), 1u);

    // A listened message reports nothing.
    auto* heard = bubble(inputs(u"h"_s, false));
    play(heard, u"h"_s);
    EXPECT_EQ(listened.size(), 1);
}

TEST_F(RoomVoiceBubbleTest, ErrorsAndANewSourceReturnToIdle)
{
    auto* a = bubble(inputs(u"a"_s));
    play(a, u"a"_s);
    players[u"a"_s]->emitError();
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(RoomVoiceMessageBubble::active(), nullptr);

    // An open that throws leaves the bubble idle and inactive.
    auto* c = bubble(inputs(u"c"_s));
    // Set after the bubble is made but before the tap, which is early enough because the fake
    // reads the flag on open(). The call is logged before it throws, so the wait below can see it.
    logs[u"c"_s]->failOpen = true;
    tap(c);
    ASSERT_TRUE(test::runUntil([&] { return files.transport->exchanges.size() == 2; }));
    serve();
    ASSERT_TRUE(test::runUntil([&] { return !logs[u"c"_s]->calls.isEmpty() && !c->loading(); }));
    EXPECT_EQ(RoomVoiceMessageBubble::active(), nullptr);

    // Another voice file stops the bubble and forgets what it opened.
    play(a, u"a"_s);
    auto next = inputs(u"a2"_s);
    // Keeps the factory bound to "a", so anything this bubble plays still writes to the log of "a"
    // although its file is now another.
    next.playbackFactory = a->inputs().playbackFactory;
    a->setInputs(next);
    EXPECT_FALSE(a->playing());
    EXPECT_EQ(a->openedPath(), std::nullopt);
    EXPECT_EQ(RoomVoiceMessageBubble::active(), nullptr);

    // The page's stop ends whatever plays.
    auto* d = bubble(inputs(u"d"_s));
    play(d, u"d"_s);
    // Stops whichever bubble is active, without the test naming it; awaited, so the stop is over
    // before the checks.
    test::await(RoomVoiceMessageBubble::stopActive());
    EXPECT_FALSE(d->playing());
    EXPECT_EQ(logs[u"d"_s]->calls.last(), u"stop"_s);
}

TEST_F(RoomVoiceBubbleTest, SendStatesLabelTheButtonAndCannotBeTapped)
{
    struct Case {
        RoomRowState state;
        bool canPlay;
        const char16_t* label;
    };
    // The playable case must stay last: the transport keeps its exchanges from round to round, and
    // the first two rounds expect none.
    const Case cases[] = {
        { RoomRowState::Pending, false, u"语音 3″ 发送中" },
        { RoomRowState::Failed, false, u"语音 3″ 发送失败" },
        { RoomRowState::Sent, true, u"播放语音 3″" },
    };
    for (const auto& k : cases) {
        auto in = inputs(u"s"_s);
        in.rowState = k.state;
        in.canPlay = k.canPlay;
        auto* b = bubble(in);
        EXPECT_EQ(b->pillLabel(), QString::fromUtf16(k.label));
        EXPECT_EQ(b->tappable(), k.canPlay);
        tap(b);
        test::drainEvents();
        EXPECT_EQ(files.transport->exchanges.empty(), !k.canPlay);
        if (!files.transport->exchanges.empty())
            files.transport->fail(); // ends the download's wait
        // Lets the failed download end inside the bubble before the bubble is deleted.
        test::drainEvents();
        delete b;
    }
}

TEST_F(RoomVoiceBubbleTest, TheWaveMovesOnlyWhilePlayingAndStandsStillUnderReducedMotion)
{
    auto* a = bubble(inputs(u"a"_s));
    EXPECT_FALSE(a->waveRunning());
    play(a, u"a"_s);
    ASSERT_TRUE(a->waveRunning());
    // 390 ms is half of a 780 ms sweep and gives 0.5. One whole sweep later, at 1170 ms, the value
    // is at the middle again. The tolerance leaves room for the steps of the animation.
    clock.advance(390);
    EXPECT_NEAR(a->waveValue(), 0.5, 0.03);
    clock.advance(780);
    EXPECT_NEAR(a->waveValue(), 0.5, 0.03);
    players[u"a"_s]->emitPlaying(false);
    EXPECT_FALSE(a->waveRunning());
    // The value returns to 0 and does not freeze where the wave stood.
    EXPECT_EQ(a->waveValue(), 0);

    // Placed in the window after the first bubble has been checked, so it applies to the one made
    // next: that one plays, but its wave does not run.
    new ReducedMotionScope(true, window);
    auto* still = bubble(inputs(u"r"_s));
    play(still, u"r"_s);
    EXPECT_TRUE(still->playing());
    EXPECT_FALSE(still->waveRunning());

    // Bars: base (7 i) mod 13, playing heights scaled by ((0.21 i + v) mod 1) 0.68 + 0.52.
    EXPECT_EQ(roomVoiceBar(2, 0, false, false).height, 1 + 6);
    EXPECT_EQ(roomVoiceBar(3, 0, false, false).height, 8 + 6);
    EXPECT_DOUBLE_EQ(roomVoiceBar(3, 0, false, false).scale, 0.72);
    // 0.21 × 2 + 0.3 = 0.72, below 1, so the mod changes nothing and the scale is about 1.01.
    EXPECT_NEAR(roomVoiceBar(2, 0.3, true, false).scale, 0.72 * 0.68 + 0.52, 1e-9);
    // 0.21 × 3 + 0.9 = 1.53 wraps round to 0.53, which gives a scale of about 0.88.
    EXPECT_NEAR(roomVoiceBar(3, 0.9, true, false).scale, 0.53 * 0.68 + 0.52, 1e-9);
    // The last argument shrinks the height of 14 to 11.9 and makes the bar 2 wide.
    EXPECT_NEAR(roomVoiceBar(3, 0, false, true).height, 14 * 0.85, 1e-9);
    EXPECT_EQ(roomVoiceBar(3, 0, false, true).width, 2);
}

TEST_F(RoomVoiceBubbleTest, TheTranscriptPanelShowsItsStateAndRetries)
{
    struct Case {
        std::optional<ImVoiceTranscript> transcript;
        bool loading;
        bool failed;
        const char16_t* text;
    };
    // A transcript that says "pending" reads the same as none with the loading flag set, and
    // "failed" the same as the failed flag. Text is trimmed, so a lone space counts as nothing
    // recognised. With no transcript and neither flag, the text says that it cannot be had for
    // now.
    const Case cases[] = {
        { ImVoiceTranscript { u"pending"_s, {} }, false, false, u"转写生成中…" },
        { std::nullopt, true, false, u"转写生成中…" },
        { ImVoiceTranscript { u"ok"_s, u"  明天交货 "_s }, false, false, u"明天交货" },
        { ImVoiceTranscript { u"ok"_s, u" "_s }, false, false, u"未识别到文字" },
        { ImVoiceTranscript { u"failed"_s, {} }, false, false, u"转写失败" },
        { std::nullopt, false, true, u"转写失败" },
        { std::nullopt, false, false, u"暂时无法获取转写" },
    };
    for (const auto& k : cases)
        EXPECT_EQ(roomVoiceTranscriptText(k.transcript, k.loading, k.failed), QString::fromUtf16(k.text));

    int retries = 0;
    auto in = inputs(u"t"_s);
    in.mine = true;
    in.showTranscript = true;
    in.transcriptFailed = true;
    in.onRetryTranscript = [&] { ++retries; };
    auto* b = bubble(in);
    ASSERT_TRUE(b->transcriptPanel() && b->retryButton());
    EXPECT_EQ(b->retryButton()->objectName(), u"room-voice-retry-t"_s);
    EXPECT_GE(b->retryButton()->sizeHint().width(), 36);
    b->resize(b->sizeHint());
    QTest::mouseClick(b->retryButton(), Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    // Own bubbles align to the right: the pill and the panel end at the same edge.
    EXPECT_EQ(b->pill()->geometry().right(), b->transcriptPanel()->geometry().right());
}

TEST_F(RoomVoiceBubbleTest, TheMobilePillGrowsWithTheTextScale)
{
    auto in = inputs(u"m"_s, true);
    in.desktop = false;
    EXPECT_EQ(bubble(in)->pillHeight(), 44);
    in.textScale = 3;
    // Comes to 55.2, above the 44 of the plain text scale, so the larger text makes the pill grow.
    EXPECT_NEAR(bubble(in)->pillHeight(), 1.2 * 36 + 12, 1e-9);
    in.desktop = true;
    auto* d = bubble(in);
    // The text scale is still 3 here: on the desktop it does not change the height.
    EXPECT_EQ(d->pillHeight(), 38);
    // The unread dot stands 4 outside the pill's top right corner.
    d->resize(d->sizeHint());
    ASSERT_TRUE(d->unreadDot()->isVisible());
    // QRect::right() is left + width - 1, so the + 1 gives the true edge. The dot begins 4 to the
    // left of that edge and 4 above the pill's top, and so overlaps the corner.
    EXPECT_EQ(d->unreadDot()->geometry().left() + 4, d->pill()->geometry().right() + 1);
    EXPECT_EQ(d->unreadDot()->geometry().top() + 4, d->pill()->geometry().top());
    EXPECT_EQ(d->unreadDot()->objectName(), u"room-voice-unread-m"_s);
}

} // namespace
} // namespace pelican
