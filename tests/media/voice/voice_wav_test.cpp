/*
 * Records one second of a generated 300 Hz tone through VoiceWavFile, then reads the file back and
 * compares it byte for byte. Samples go in through device() between open() and finish(), and the
 * read comes after finish(), when the sizes in the 44-byte header must match what was written. The
 * last checks build a header for zero data bytes without touching a file.
 */
#include "core/errors.h"
#include "media/voice/voice_wav.h"
#include "support/event_loop.h"

#include <QFile>
#include <QtEndian>
#include <QtMath>

#include <gtest/gtest.h>

namespace pelican {
namespace {

using test::TempDir;

TEST(VoiceWavTest, HeaderDescribesGeneratedPcm)
{
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QByteArray pcm;
    for (int i = 0; i < 16000; ++i) {
        const auto sample = qint16(12000 * qSin(2 * M_PI * 300 * i / 16000.0));
        // Low byte first gives little-endian samples whatever the byte order of the host, as WAV
        // requires.
        pcm.append(char(sample & 0xFF)).append(char((sample >> 8) & 0xFF));
    }
    VoiceWavFile wav;
    ASSERT_TRUE(wav.open(path));
    // Two writes of unequal size show that dataBytes() adds up over calls, here 1000 + 31000 =
    // 32000.
    ASSERT_EQ(wav.device()->write(pcm.left(1000)), 1000);
    ASSERT_EQ(wav.device()->write(pcm.mid(1000)), pcm.size() - 1000);
    EXPECT_EQ(wav.dataBytes(), pcm.size());
    ASSERT_TRUE(wav.finish());
    EXPECT_FALSE(wav.isOpen());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 44 + pcm.size());
    const auto le32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    const auto le16 = [&](int at) { return qFromLittleEndian<quint16>(bytes.constData() + at); };
    EXPECT_EQ(bytes.left(4), "RIFF");
    // The RIFF size leaves out the first 8 bytes, so it is 36 + 32000 = 32036 in a file of 32044
    // bytes.
    EXPECT_EQ(le32(4), quint32(36 + pcm.size()));
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(16), 16u);
    EXPECT_EQ(le16(20), 1); // PCM
    EXPECT_EQ(le16(22), 1); // mono
    EXPECT_EQ(le32(24), 16000u);
    EXPECT_EQ(le32(28), 32000u); // bytes per second
    EXPECT_EQ(le16(32), 2); // block align
    EXPECT_EQ(le16(34), 16);
    EXPECT_EQ(bytes.mid(36, 4), "data");
    EXPECT_EQ(le32(40), quint32(pcm.size()));
    EXPECT_EQ(bytes.mid(44), pcm);

    // A file cut off before finishing still reads as a WAV of no data.
    EXPECT_EQ(voiceWavHeader(0).size(), 44);
    EXPECT_EQ(qFromLittleEndian<quint32>(voiceWavHeader(0).constData() + 40), 0u);
}

} // namespace
} // namespace pelican
