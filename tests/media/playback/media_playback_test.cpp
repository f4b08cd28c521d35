/*
 * Runs the Qt media runtime on media built in memory, and checks the rules that turn a source
 * string into a URL. The tone WAV and the motion-JPEG AVI are assembled byte by byte, saved in the
 * fixture's temporary directory and opened through the playback, voice and preview interfaces.
 * Opening is awaited; duration, size and completion are taken from signals, so the spies are
 * attached before the open and the event loop runs until they hold what the test needs.
 */
#include "media/playback/media_playback.h"
#include "media/playback/room_voice_playback.h"
#include "media/playback/video_preview_session.h"
#include "media/voice/voice_wav.h"
#include "support/event_loop.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace pelican {
namespace {

using namespace Qt::StringLiterals;

// One second of a 440 Hz tone, 16 kHz mono.
QByteArray toneWav()
{
    QByteArray pcm;
    for (int i = 0; i < 16000; ++i) {
        const qint16 s = qint16(6000 * std::sin(i * 2 * M_PI * 440 / 16000));
        // WAV samples are little-endian, so the low byte goes first whatever the host's own order.
        pcm.append(char(s & 0xFF)).append(char((s >> 8) & 0xFF));
    }
    // 16,000 samples of two bytes make 32,000 bytes, which at 16 kHz is the 1,000 ms the playback
    // test expects.
    return voiceWavHeader(pcm.size()) + pcm;
}

void le32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
void le16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xFF)).append(char(v >> 8));
}
QByteArray riffChunk(const char* id, const QByteArray& data)
{
    QByteArray b(id, 4);
    le32(b, quint32(data.size()));
    b += data;
    // RIFF chunks start on even offsets. The pad byte is not counted in the size field: 5 bytes of
    // data record size 5 but take 14 with the header.
    if (data.size() & 1)
        b.append('\0');
    return b;
}
QByteArray riffList(const char* type, const QByteArray& data)
{
    QByteArray b("LIST");
    // A list's size covers its four-character type as well. No pad is needed, since the chunks put
    // inside are already even.
    le32(b, quint32(data.size() + 4));
    return b + QByteArray(type, 4) + data;
}

// A motion-JPEG AVI of `frames` frames at 10 per second: small, and every runtime reads it.
QByteArray mjpegAvi(int w, int h, int frames)
{
    const int fps = 10;
    QList<QByteArray> jpegs;
    for (int i = 0; i < frames; ++i) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(i * 30 % 360, 200, 220));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        jpegs << jpeg;
    }
    QByteArray avih;
    // Fourteen fields in the fixed order of the AVI main header: 100,000 microseconds a frame, the
    // flag for an index, the frame count, one stream, then the size.
    for (quint32 v : { quint32(1000000 / fps), 0u, 0u, 0x10u, quint32(frames), 0u, 1u, 0u, quint32(w), quint32(h), 0u, 0u, 0u, 0u })
        le32(avih, v);
    QByteArray strh("vidsMJPG");
    for (quint32 v : { 0u })
        le32(strh, v);
    le16(strh, 0);
    le16(strh, 0);
    // Rate over scale, 10 / 1, gives the frame rate, and with the length in frames the duration:
    // 10 frames last one second.
    for (quint32 v : { 0u, 1u, quint32(fps), 0u, quint32(frames), 0u, 0xFFFFFFFFu, 0u })
        le32(strh, v);
    for (quint16 v : { quint16(0), quint16(0), quint16(w), quint16(h) })
        le16(strh, v);
    QByteArray strf;
    // A 40-byte bitmap header; the fields below must add up to the size stated here.
    le32(strf, 40);
    le32(strf, quint32(w));
    le32(strf, quint32(h));
    le16(strf, 1);
    le16(strf, 24);
    strf += "MJPG";
    for (quint32 v : { quint32(w * h * 3), 0u, 0u, 0u, 0u })
        le32(strf, v);
    QByteArray movi;
    QByteArray index;
    // Index offsets count from the "movi" type code, so the first chunk lies just past its four
    // characters.
    quint32 offset = 4;
    for (const auto& jpeg : jpegs) {
        const QByteArray chunk = riffChunk("00dc", jpeg);
        index += "00dc";
        le32(index, 0x10);
        le32(index, offset);
        // The index holds the bare JPEG length, while the offset moves by the whole chunk. A
        // 701-byte frame is listed as 701 and moves the next offset by 710.
        le32(index, quint32(jpeg.size()));
        offset += quint32(chunk.size());
        movi += chunk;
    }
    const QByteArray body = QByteArray("AVI ") + riffList("hdrl", riffChunk("avih", avih) + riffList("strl", riffChunk("strh", strh) + riffChunk("strf", strf)))
        + riffList("movi", movi) + riffChunk("idx1", index);
    QByteArray riff("RIFF");
    le32(riff, quint32(body.size()));
    return riff + body;
}

TEST(MediaSourceUrlTest, LocalEchoesOpenFilesAndRemoteVideosHttpsOnly)
{
    const QStringList local { u"file"_s };
    const QStringList remote { u"https"_s, u"tls"_s, u"tcp"_s };
    EXPECT_EQ(mediaSourceUrl(u"/tmp/a.mp4"_s, local), QUrl::fromLocalFile(u"/tmp/a.mp4"_s));
    EXPECT_EQ(mediaSourceUrl(u"file:///tmp/a.mp4"_s, local), QUrl::fromLocalFile(u"/tmp/a.mp4"_s));
    // Read as a URL, the drive letter would be a scheme "c", which the local list does not hold,
    // so the path has to be recognised first.
    EXPECT_TRUE(mediaSourceUrl(u"C:\\Users\\me\\a.mp4"_s, local).has_value());
    EXPECT_FALSE(mediaSourceUrl(u"https://vod.example/a.mp4"_s, local));
    EXPECT_EQ(mediaSourceUrl(u"https://vod.example/a.mp4"_s, remote), QUrl(u"https://vod.example/a.mp4"_s));
    // In turn: a local path, two schemes not on the list, an https address without a host, and
    // blanks.
    for (const char16_t* refused : { u"/tmp/a.mp4", u"http://vod.example/a.mp4", u"rtmp://vod.example/a", u"https:///a.mp4", u"  " })
        EXPECT_FALSE(mediaSourceUrl(QString::fromUtf16(refused), remote)) << QString::fromUtf16(refused).toStdString();
}

// The Qt runtime itself: it opens a generated WAV and a small video and reports duration and size.
class QtMediaPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A player is made and dropped just to learn whether the runtime is there; skipping here
        // keeps the test body from running.
        if (!makeQtMediaPlayback({}))
            GTEST_SKIP();
    }
    test::TempDir dir;
};

TEST_F(QtMediaPlaybackTest, AGeneratedWavPlaysToItsEndThroughTheVoicePlayback)
{
    const QString path = dir.writeFile(u"tone.wav"_s, toneWav());
    MediaPlaybackConfig config;
    config.allowedProtocols = { u"file"_s };
    auto player = makeQtMediaPlayback(config);
    QSignalSpy durations(player.get(), &MediaPlayback::durationChanged);
    ASSERT_NO_THROW(test::await(player->open(path, false)));
    ASSERT_TRUE(test::runUntil([&] { return !durations.isEmpty(); }));
    EXPECT_NEAR(durations.last().at(0).toLongLong(), 1000, 50);
    player->dispose();

    auto voice = makeMediaRoomVoicePlayback();
    QSignalSpy completed(voice.get(), &RoomVoicePlayback::completedChanged);
    test::await(voice->open(path));
    ASSERT_TRUE(test::runUntil([&] {
        // The signal carries a flag, so an emission alone proves nothing; one with true is needed.
        for (const auto& c : completed)
            if (c.at(0).toBool())
                return true;
        return false;
    }));
}

TEST_F(QtMediaPlaybackTest, ASmallVideoReportsItsDurationAndSizeAndAnUnreadableOneFails)
{
    const QString path = dir.writeFile(u"clip.avi"_s, mjpegAvi(64, 36, 10));
    auto session = makeMediaVideoPreviewSession(VideoMessageSource::local(u"c1"_s, path));
    QSignalSpy durations(session.get(), &VideoPreviewSession::durationChanged);
    QSignalSpy widths(session.get(), &VideoPreviewSession::widthChanged);
    QSignalSpy heights(session.get(), &VideoPreviewSession::heightChanged);
    test::await(session->open());
    // The three values come as separate signals, and the test relies on no order among them.
    ASSERT_TRUE(test::runUntil([&] { return !durations.isEmpty() && !widths.isEmpty() && !heights.isEmpty(); }));
    EXPECT_NEAR(durations.last().at(0).toLongLong(), 1000, 50);
    EXPECT_EQ(widths.last().at(0).toInt(), 64);
    EXPECT_EQ(heights.last().at(0).toInt(), 36);
    session->dispose();

    // A local echo never reaches for the network; garbage fails to open.
    auto remoteEcho = makeMediaVideoPreviewSession(VideoMessageSource::local(u"c2"_s, u"https://vod.example/a.mp4"_s));
    EXPECT_THROW(test::await(remoteEcho->open()), std::exception);
    const QString junk = dir.writeFile(u"junk.avi"_s, QByteArray(512, 'x'));
    auto broken = makeMediaVideoPreviewSession(VideoMessageSource::local(u"c3"_s, junk));
    EXPECT_THROW(test::await(broken->open()), std::exception);
    // A placeholder stands for a message without a playable source, so opening it has to fail too.
    auto none = makeMediaVideoPreviewSession(VideoMessageSource::placeholder(u"p"_s));
    EXPECT_THROW(test::await(none->open()), std::exception);
}

} // namespace
} // namespace pelican
