/*
 * Drives the video card and its player with Qt mouse events, while fakes take the place of the
 * preview session and the playback backend. The fakes write to two logs shared with the fixture;
 * through them a test counts sessions, reads back player calls and reaches a fake to complete its
 * open or emit a duration, position or error. Results that arrive through coroutines need runUntil
 * or drainEvents before they are checked. The media runtime has to be initialised first, because
 * its availability decides whether a player is made at all.
 */
#include "support/fake_clock.h"
#include "ui/kit/overlays/modal_route.h"
#include "ui/room/media/room_media_fakes.h"
#include "ui/room/media/video_message_card.h"
#include "ui/room/media/video_message_player.h"
#include "ui/room/message/room_card_text.h"

#include <QAbstractButton>
#include <QMenu>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

ImFileMeta remoteVideo(const QString& id, std::optional<qint64> w = std::nullopt, std::optional<qint64> h = std::nullopt)
{
    ImFileMeta m;
    m.vodFileId = id;
    m.url = u"https://vod.example/"_s + id + u".mp4"_s;
    m.name = id + u".mp4"_s;
    m.size = 2048;
    m.mime = u"video/mp4"_s;
    m.w = w;
    m.h = h;
    return m;
}

class VideoMessageCardTest : public ::testing::Test {
protected:
    // The empty initialiser returns without throwing, which counts as an available runtime; the
    // last test passes one that throws to get the opposite.
    VideoMessageCardTest() { test::await(initializeImMediaRuntime({}, [] {})); }
    ~VideoMessageCardTest() override
    {
        // The window has no parent, so it is deleted by hand and takes its cards and players with
        // it. Draining afterwards lets work queued by that teardown run while the logs and the
        // clock still exist, as members are destroyed after this body.
        delete window;
        test::drainEvents();
    }
    // Describes a card that can play; a test then overrides the fields it is about. Both factories
    // capture the fixture, so a card made from these inputs must not outlive it.
    VideoMessageCardInputs inputs(VideoMessageSource source)
    {
        VideoMessageCardInputs in;
        in.source = std::move(source);
        in.playable = true;
        in.runtimeAvailability = ImMediaRuntimeAvailability::Available;
        in.sessionFactory = [this](const VideoMessageSource& s) { return std::make_unique<test::FakePreviewSession>(s, sessions); };
        in.playerFactory = [this](const MediaPlaybackConfig& c) { return std::make_unique<test::FakeMediaPlayback>(c, players); };
        return in;
    }
    // The window owns the card. Nothing lays the card out, hence the resize to its own hint.
    // Showing it matters too: a card that is merely built and measured makes no session, as a
    // later test checks.
    VideoMessageCard* card(VideoMessageCardInputs in)
    {
        auto* c = new VideoMessageCard(std::move(in), window);
        c->resize(c->sizeHint());
        window->resize(600, 600);
        window->show();
        c->show();
        return c;
    }
    // Looks up a session by order of creation across the whole test, not per card. The entry stays
    // in the log but turns null once its session is gone, so an index is of no use after the
    // source has been replaced.
    test::FakePreviewSession* session(int i) { return sessions->sessions.at(std::size_t(i)); }

    test::FakeClock clock;
    QWidget* window = new QWidget;
    std::shared_ptr<test::FakePreviewSession::Log> sessions = std::make_shared<test::FakePreviewSession::Log>();
    std::shared_ptr<test::FakeMediaPlayback::Log> players = std::make_shared<test::FakeMediaPlayback::Log>();
};

TEST(VideoMessageCardRules, KeysDurationsRatiosAndStripTexts)
{
    EXPECT_EQ(videoMessageCardKey(u"v1"_s), u"room-video-v1"_s);
    EXPECT_EQ(videoMessageCardKey({}), u"room-video-placeholder"_s);
    // formatVideoDuration takes microseconds, hence the factor below. Minutes are padded once an
    // hours part appears: 725 s is 12 min 5 s, and 3725 s is 1 h 2 min 5 s, giving 1:02:05.
    const std::pair<qint64, const char16_t*> durations[] = { { 7, u"0:07" }, { 65, u"1:05" }, { 725, u"12:05" }, { 3725, u"1:02:05" } };
    for (const auto& [s, text] : durations)
        EXPECT_EQ(formatVideoDuration(s * 1000000), QString::fromUtf16(text));
    EXPECT_DOUBLE_EQ(videoPreviewAspectRatio(remoteVideo(u"a"_s, 1920, 1080), 720, 1280), 1920.0 / 1080.0);
    EXPECT_DOUBLE_EQ(videoPreviewAspectRatio(remoteVideo(u"a"_s), 720, 1280), 0.5625);
    // The portrait probe above equals the fallback, 720 / 1280 = 0.5625, so this landscape one is
    // what proves that the probe is read.
    EXPECT_DOUBLE_EQ(videoPreviewAspectRatio(remoteVideo(u"a"_s), 1280, 720), 1280.0 / 720.0);
    EXPECT_DOUBLE_EQ(videoPreviewAspectRatio(std::nullopt, std::nullopt, std::nullopt), 0.5625);
    // A zero width counts as missing; taken literally it would give a ratio of 0, by which a
    // height cannot be divided.
    EXPECT_DOUBLE_EQ(videoPreviewAspectRatio(remoteVideo(u"a"_s, 0, 1080), std::nullopt, std::nullopt), 0.5625);

    using S = VideoMessageCardState;
    // 0.426 is 42.6 %, rounded to 43. A progress of 0 drops the percentage, and 1.7 is capped at
    // 100.
    EXPECT_EQ(videoSendStateText(S::Pending, 0.426, {}), u"上传中 43%"_s);
    EXPECT_EQ(videoSendStateText(S::Pending, 0, {}), u"发送中"_s);
    EXPECT_EQ(videoSendStateText(S::Pending, 1.7, {}), u"上传中 100%"_s);
    EXPECT_EQ(videoSendStateText(S::Failed, 0, {}), u"发送失败"_s);
    EXPECT_EQ(videoSendStateText(S::Failed, 0, u"视频太大"_s), u"视频太大"_s);
    EXPECT_EQ(videoSendStateText(S::Ambiguous, 0, {}), u"上传结果未知"_s);
    EXPECT_EQ(videoSendStateText(S::Sent, 0, u"x"_s), QString());

    // Sources: the same remote URL and resource id is the same; an echo turning remote is not.
    const auto remote = VideoMessageSource::remote(remoteVideo(u"v"_s));
    EXPECT_TRUE(remote.sameAs(VideoMessageSource::remote(remoteVideo(u"v"_s))));
    auto moved = remoteVideo(u"v"_s);
    moved.url += u"?2"_s;
    EXPECT_FALSE(remote.sameAs(VideoMessageSource::remote(moved)));
    EXPECT_FALSE(VideoMessageSource::local(u"v"_s, u"/tmp/v.mp4"_s).sameAs(remote));
    EXPECT_FALSE(VideoMessageSource::local(u"c1"_s, u"/a"_s).sameAs(VideoMessageSource::local(u"c1"_s, u"/b"_s)));
    EXPECT_TRUE(VideoMessageSource::placeholder(u"p"_s).sameAs(VideoMessageSource::placeholder(u"p"_s)));

    // The preview's player: muted, 1 MiB, errors only; a local echo opens files alone.
    const auto local = videoPreviewPlaybackConfig(VideoMessageSource::local(u"c"_s, u"/a"_s));
    EXPECT_TRUE(local.muted);
    EXPECT_EQ(local.bufferBytes, 1048576);
    EXPECT_EQ(local.allowedProtocols, QStringList { u"file"_s });
    EXPECT_EQ(videoPreviewPlaybackConfig(remote).allowedProtocols, (QStringList { u"https"_s, u"tls"_s, u"tcp"_s }));
}

TEST_F(VideoMessageCardTest, TheCardSizesFromItsRatioAndAvailableWidth)
{
    auto* c = card(inputs(VideoMessageSource::remote(remoteVideo(u"v"_s, 1920, 1080))));
    // 232 is the widest this card gets. At 180 the height is 180 / 1.778 = 101.25, rounded up to
    // 102; at 1000 the width is first cut to 232, giving 130.5 and so 131.
    EXPECT_EQ(c->sizeHint().width(), 232);
    EXPECT_EQ(c->heightForWidth(180), int(std::ceil(180 / (1920.0 / 1080.0))));
    EXPECT_EQ(c->heightForWidth(1000), int(std::ceil(232 / (1920.0 / 1080.0))));
    // Probed sizes count only without metadata.
    auto* probed = card(inputs(VideoMessageSource::remote(remoteVideo(u"p"_s))));
    EXPECT_EQ(probed->heightForWidth(232), int(std::ceil(232 / 0.5625)));
    // The latest session belongs to the second card. Its probed size replaces the fallback, and
    // the height drops from 413 to 131.
    sessions->sessions.back()->size(1280, 720);
    EXPECT_EQ(probed->heightForWidth(232), int(std::ceil(232 / (1280.0 / 720.0))));
}

TEST_F(VideoMessageCardTest, APreviewOpensPausedAndAPlayableCardOpensThePlayer)
{
    auto in = inputs(VideoMessageSource::remote(remoteVideo(u"v"_s)));
    int downloads = 0;
    in.onDownload = [&]() -> Task<> {
        ++downloads;
        co_return;
    };
    auto* c = card(in);
    ASSERT_EQ(sessions->made.size(), 1u);
    EXPECT_TRUE(c->loading());
    EXPECT_FALSE(c->playEnabled());
    EXPECT_EQ(c->tapLabel(), u"视频暂时无法播放"_s);
    // The duration arrives before the open finishes, and the card keeps it. The open resumes
    // through the event loop, so the end of loading is awaited and not checked at once.
    session(0)->duration(65000);
    session(0)->opened.complete();
    ASSERT_TRUE(test::runUntil([&] { return !c->loading(); }));
    EXPECT_EQ(c->durationMs(), 65000);
    EXPECT_TRUE(c->playEnabled());
    EXPECT_EQ(c->tapLabel(), u"打开视频预览"_s);
    EXPECT_EQ(c->tapTarget()->objectName(), u"room-video-tap-target"_s);

    QTest::mouseClick(c->tapTarget(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !players->players.empty(); }));
    EXPECT_EQ(players->calls.first(), u"open:https://vod.example/v.mp4:1"_s);
    // The card's preview stays as it was.
    EXPECT_EQ(sessions->made.size(), 1u);
    auto* player = window->findChild<VideoMessagePlayer*>();
    ASSERT_TRUE(player);
    EXPECT_TRUE(VideoPlayerActionBar::isActive(player->actionBar()->downloadButton()));
    EXPECT_FALSE(VideoPlayerActionBar::isActive(player->actionBar()->forwardButton()));
    QTest::mouseClick(player->closeButton(), Qt::LeftButton);
    test::drainEvents();
    EXPECT_FALSE(window->findChild<VideoMessagePlayer*>());
    EXPECT_TRUE(players->calls.contains(u"dispose"_s));

    // An error after the first frame turns the card unavailable and its tap off.
    session(0)->error();
    EXPECT_TRUE(c->unavailable());
    EXPECT_FALSE(c->playEnabled());
    QTest::mouseClick(c->tapTarget(), Qt::LeftButton);
    test::drainEvents();
    // The first player still counts here after closing, so a size of 1 means that the second click
    // opened none.
    EXPECT_EQ(players->players.size(), 1u);
}

TEST_F(VideoMessageCardTest, SessionsFollowTheSourceAndTheRuntimeAndLateResultsAreDropped)
{
    // A local echo opens its file; when it becomes the stored message a new session opens the URL.
    auto in = inputs(VideoMessageSource::local(u"c1"_s, u"/tmp/c1.mp4"_s));
    in.state = VideoMessageCardState::Pending;
    in.uploadProgress = 0.5;
    auto* c = card(in);
    ASSERT_EQ(sessions->made.size(), 1u);
    EXPECT_EQ(sessions->made[0].kind, VideoMessageSourceKind::Local);

    // Taken before the inputs change, because session(0) is null afterwards and the open could no
    // longer be answered through it.
    auto lateOpen = session(0)->opened;
    auto stored = inputs(VideoMessageSource::remote(remoteVideo(u"v1"_s)));
    c->setInputs(stored);
    ASSERT_EQ(sessions->made.size(), 2u);
    EXPECT_EQ(sessions->disposed, 1);
    EXPECT_EQ(sessions->made[1].meta->url, u"https://vod.example/v1.mp4"_s);
    // The old session went; its open answering late changes nothing.
    EXPECT_FALSE(session(0));
    lateOpen.complete();
    test::drainEvents();
    EXPECT_FALSE(c->unavailable());
    // Still waiting for the new session's own open; had the late answer been accepted, loading
    // would have ended.
    EXPECT_TRUE(c->loading());

    // The same remote source keeps its session.
    auto again = inputs(VideoMessageSource::remote(remoteVideo(u"v1"_s)));
    // A changed upload progress is not a changed source, so the count stays at 2.
    again.uploadProgress = 0.9;
    c->setInputs(again);
    EXPECT_EQ(sessions->made.size(), 2u);

    // Without the runtime the card is unavailable and makes no session; it starts one once the
    // runtime is there.
    auto off = inputs(VideoMessageSource::remote(remoteVideo(u"v2"_s)));
    off.runtimeAvailability = ImMediaRuntimeAvailability::Unavailable;
    auto* d = card(off);
    EXPECT_EQ(sessions->made.size(), 2u);
    EXPECT_TRUE(d->unavailable());
    EXPECT_EQ(d->tapLabel(), u"视频暂时无法播放"_s);
    // The source stays the same, so the change of availability alone must start the session. It is
    // the third one made, index 2 below.
    off.runtimeAvailability = ImMediaRuntimeAvailability::Available;
    d->setInputs(off);
    EXPECT_EQ(sessions->made.size(), 3u);
    EXPECT_TRUE(d->loading());

    // A placeholder shows the unavailable face over its send strip and makes no session.
    auto ph = inputs(VideoMessageSource::placeholder(u"message-7"_s));
    ph.state = VideoMessageCardState::Failed;
    auto* p = card(ph);
    EXPECT_EQ(sessions->made.size(), 3u);
    EXPECT_TRUE(p->unavailable());
    EXPECT_EQ(p->tapLabel(), u"视频发送失败"_s);

    // An open that fails makes the card unavailable.
    sessions->failOpen = true;
    // failOpen sits in the shared log and has to be set before this completion, which then ends
    // the open as an error.
    session(2)->opened.complete();
    ASSERT_TRUE(test::runUntil([&] { return d->unavailable(); }));
    EXPECT_FALSE(d->loading());

    // A card only measured starts nothing.
    VideoMessageCard measured(inputs(VideoMessageSource::remote(remoteVideo(u"m"_s))));
    EXPECT_GT(measured.heightForWidth(200), 0);
    EXPECT_EQ(sessions->made.size(), 3u);
}

// Opens the player directly, without a card, and reuses the window, the runtime and the player log
// of the base fixture. Call player() first, since fake() needs a logged player, then ready() to
// finish its open.
class VideoPlayerTest : public VideoMessageCardTest {
protected:
    VideoMessagePlayer* player(VideoMessagePlayerInputs in)
    {
        in.meta = remoteVideo(u"v"_s);
        in.playerFactory = [this](const MediaPlaybackConfig& c) { return std::make_unique<test::FakeMediaPlayback>(c, players); };
        auto* p = new VideoMessagePlayer(std::move(in), window);
        p->resize(720, 480);
        window->resize(800, 600);
        window->show();
        p->show();
        return p;
    }
    // Gives the latest player made. With an empty log back() is undefined, so this cannot be used
    // when the runtime is missing.
    test::FakeMediaPlayback* fake() { return players->players.back(); }
    void ready(VideoMessagePlayer* p)
    {
        fake()->opened.complete();
        ASSERT_TRUE(test::runUntil([&] { return !p->loading(); }));
    }
};

TEST_F(VideoPlayerTest, TheSeekBarWaitsForADurationFreezesTheTimeWhileDraggedAndSeeksOnceOnRelease)
{
    auto* p = player({});
    ASSERT_EQ(players->configs.size(), 1u);
    EXPECT_TRUE(players->configs[0].muted);
    EXPECT_TRUE(players->configs[0].keepDisplayAwake);
    EXPECT_EQ(players->configs[0].allowedProtocols, (QStringList { u"https"_s, u"tls"_s, u"tcp"_s }));
    ready(p);
    EXPECT_FALSE(p->seekBar()->isEnabled());
    EXPECT_EQ(p->seekBar()->maximum(), 1);
    EXPECT_EQ(p->seekBar()->accessibleName(), u"视频进度"_s);

    fake()->emitDuration(65000);
    fake()->emitPosition(3000);
    EXPECT_TRUE(p->seekBar()->isEnabled());
    EXPECT_EQ(p->seekBar()->maximum(), 65000);
    EXPECT_EQ(p->timeText(), u"0:03 / 1:05"_s);

    // Drag the thumb from its place to the middle of the bar.
    QSlider* bar = p->seekBar();
    const int y = bar->height() / 2;
    // Presses on the thumb at 3 s of 65 s, taking its travel as the bar's width less 6 px at each
    // end.
    const int from = 6 + int((bar->width() - 12) * 3000.0 / 65000.0);
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(from, y));
    QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
    ASSERT_TRUE(p->draggedMs().has_value());
    const qint64 dragged = *p->draggedMs();
    EXPECT_GT(dragged, 25000);
    fake()->emitPosition(4000);
    // Milliseconds times 1000 gives the microseconds that formatVideoDuration takes. The 4000 just
    // emitted must not show.
    EXPECT_EQ(p->timeText(), formatVideoDuration(dragged * 1000) + u" / 1:05"_s);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
    EXPECT_FALSE(p->draggedMs());
    // Comparing the whole filtered list shows that the moves sent no seek and the release sent
    // one.
    EXPECT_EQ(players->calls.filter(u"seek:"_s), QStringList { u"seek:%1"_s.arg(dragged) });
    fake()->emitPosition(dragged + 250);
    EXPECT_EQ(p->positionMs(), dragged + 250);
}

TEST_F(VideoPlayerTest, SoundStartsMutedAndPlayPausesWhileReady)
{
    auto* p = player({});
    // Disabled while loading.
    QTest::mouseClick(p->soundButton(), Qt::LeftButton);
    EXPECT_TRUE(players->calls.filter(u"volume"_s).isEmpty());
    ready(p);
    // The name tells what a click will do, not the present state: a muted player offers to turn
    // the sound on.
    EXPECT_EQ(p->soundButton()->accessibleName(), u"打开声音"_s);
    QTest::mouseClick(p->soundButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return !p->muted(); }));
    EXPECT_EQ(players->calls.filter(u"volume"_s), QStringList { u"volume:100"_s });
    EXPECT_EQ(p->soundButton()->accessibleName(), u"静音"_s);
    QTest::mouseClick(p->soundButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return p->muted(); }));
    EXPECT_EQ(players->calls.filter(u"volume"_s).last(), u"volume:0"_s);

    fake()->emitPlaying(true);
    EXPECT_EQ(p->playButton()->accessibleName(), u"暂停"_s);
    QTest::mouseClick(p->playButton(), Qt::LeftButton);
    EXPECT_EQ(players->calls.last(), u"pause"_s);
    fake()->emitError();
    EXPECT_TRUE(p->failed());
    EXPECT_FALSE(p->playButton()->isEnabled());
}

TEST_F(VideoPlayerTest, OneActionRunsAtATimeAndItsMarkClearsAlsoOnFailure)
{
    Completer<> download;
    int forwards = 0;
    VideoMessagePlayerInputs in;
    in.onForward = [&]() -> Task<> {
        ++forwards;
        co_return;
    };
    in.onDownload = [&]() -> Task<> {
        auto wait = download.future();
        co_await wait;
    };
    auto* p = player(in);
    auto* bar = p->actionBar();
    EXPECT_FALSE(VideoPlayerActionBar::isActive(bar->moreButton()));
    QTest::mouseClick(bar->downloadButton(), Qt::LeftButton);
    // Checked with no turn of the event loop in between: the mark is set during the click itself,
    // before a second click could start another action.
    EXPECT_EQ(p->busyAction(), VideoPlayerAction::Download);
    EXPECT_FALSE(VideoPlayerActionBar::isActive(bar->forwardButton()));
    EXPECT_FALSE(VideoPlayerActionBar::isActive(bar->downloadButton()));
    // This click is dropped, not queued: the count stays at 0 and needs a fresh click below to
    // reach 1.
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    EXPECT_EQ(forwards, 0);
    // A failure has to clear the mark just as a normal end does, otherwise one failed download
    // would block the bar for good.
    download.fail(std::make_exception_ptr(std::runtime_error("disk full")));
    ASSERT_TRUE(test::runUntil([&] { return !p->busyAction(); }));
    EXPECT_TRUE(VideoPlayerActionBar::isActive(bar->forwardButton()));
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return forwards == 1; }));

    // "用系统打开" sits in the "更多" menu.
    int opens = 0;
    VideoMessagePlayerInputs withOpen;
    withOpen.onOpenExternally = [&]() -> Task<> {
        ++opens;
        co_return;
    };
    auto* q = player(withOpen);
    auto* menu = qobject_cast<QMenu*>(q->actionBar()->openMoreMenu());
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), u"用系统打开"_s);
    menu->actions()[0]->trigger();
    ASSERT_TRUE(test::runUntil([&] { return opens == 1; }));
    menu->close();
}

TEST_F(VideoPlayerTest, WithoutTheRuntimeThePlayerFailsAtOnceAndOpensNothing)
{
    test::await(initializeImMediaRuntime({}, [] { throw std::runtime_error("no backend"); }));
    auto* p = player({});
    EXPECT_TRUE(p->failed());
    EXPECT_FALSE(p->loading());
    EXPECT_TRUE(players->configs.empty());
    EXPECT_FALSE(p->soundButton()->isEnabled());
    // Runtime state outlives the fixture, so a working one is put back. The checks above are
    // EXPECT and not ASSERT, so this line is reached even when one of them fails.
    test::await(initializeImMediaRuntime({}, [] {}));
}

} // namespace
} // namespace pelican
