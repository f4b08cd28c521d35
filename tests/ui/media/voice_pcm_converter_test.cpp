/*
 * Feeds synthesised PCM to VoicePcmConverter and checks the 16 kHz mono 16-bit result for sample
 * count, level and pitch. pcmFrames() turns a function of frame and channel into bytes of a chosen
 * format, push() takes them whole or in pieces, and voiceSamples() reads the output back as
 * numbers. A converter carries state from one push to the next, so the pieces of a stream go to
 * the same converter in order.
 */
#include "core/errors.h"
#include "ui/media/voice_pcm_converter.h"

#include <QtEndian>
#include <QtMath>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace pelican {
namespace {

using Format = VoicePcmConverter::SampleFormat;

// Samples are interleaved frame by frame, little-endian. `value` must stay within [-1, 1], or the
// integer casts cannot hold the result. UInt8 is centred on 128: 0.75 gives lround(223.25) = 223,
// and -1 gives 1.
QByteArray pcmFrames(int frames, int channels, Format format, const std::function<double(int, int)>& value)
{
    QByteArray out;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            const double v = value(i, c);
            char bytes[4];
            switch (format) {
            case Format::UInt8:
                out.append(char(quint8(std::lround(v * 127.0 + 128.0))));
                break;
            case Format::Int16:
                qToLittleEndian(qint16(std::lround(v * 32767.0)), bytes);
                out.append(bytes, 2);
                break;
            case Format::Int32:
                qToLittleEndian(qint32(std::lround(v * 2147483647.0)), bytes);
                out.append(bytes, 4);
                break;
            case Format::Float: {
                const float f = float(v);
                quint32 raw = 0;
                // The float's bits are copied into an integer so that its byte order can be set as
                // for the integer formats.
                std::memcpy(&raw, &f, sizeof raw);
                qToLittleEndian(raw, bytes);
                out.append(bytes, 4);
                break;
            }
            }
        }
    }
    return out;
}

QList<qint16> voiceSamples(const QByteArray& pcm)
{
    QList<qint16> out;
    for (qsizetype i = 0; i + 1 < pcm.size(); i += 2)
        out.append(qFromLittleEndian<qint16>(pcm.constData() + i));
    return out;
}

TEST(VoicePcmConverterTest, VoiceLayoutPassesThrough)
{
    VoicePcmConverter converter({ 16000, 1, Format::Int16 });
    EXPECT_TRUE(converter.isIdentity());
    const QByteArray pcm = pcmFrames(100, 1, Format::Int16, [](int i, int) { return std::sin(i / 5.0) * 0.7; });
    // A frame cut between two pushes is kept until its second byte arrives.
    QByteArray out = converter.push(pcm.left(51));
    // The first push held 51 bytes: 25 whole samples and one byte of the 26th.
    out += converter.push(pcm.mid(51));
    EXPECT_EQ(out, pcm);
}

TEST(VoicePcmConverterTest, RatesChannelsAndFormatsBecomeVoicePcm)
{
    struct Case {
        int rate;
        int channels;
        Format format;
        int frames;
        int expectedSamples;
    };
    // Each case lasts 0.1 s (4410 / 44100, for example), hence 1600 samples at 16 kHz whatever the
    // source rate.
    const QList<Case> cases = {
        { 48000, 2, Format::Float, 4800, 1600 },
        { 44100, 1, Format::Int16, 4410, 1600 },
        { 32000, 1, Format::Int32, 3200, 1600 },
        { 16000, 2, Format::UInt8, 1600, 1600 },
        { 8000, 1, Format::Int16, 800, 1600 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        VoicePcmConverter converter({ c.rate, c.channels, c.format });
        EXPECT_FALSE(converter.isIdentity());
        // A steady level; two channels at 0.75 and 0.25 mix to their mean.
        const QByteArray pcm = pcmFrames(c.frames, c.channels, c.format, [&](int, int ch) {
            return c.channels == 2 ? (ch == 0 ? 0.75 : 0.25) : 0.5;
        });
        // Pushed in odd pieces that cut frames.
        QByteArray out;
        // A stereo float frame has 8 bytes, so the first 77 end 5 bytes into the tenth frame.
        for (qsizetype at = 0; at < pcm.size(); at += 77)
            out += converter.push(QByteArrayView(pcm).sliced(at, std::min<qsizetype>(77, pcm.size() - at)));
        const auto samples = voiceSamples(out);
        EXPECT_NEAR(samples.size(), c.expectedSamples, 1);
        for (const qint16 s : samples)
            ASSERT_NEAR(s, 16384, 300);
    }
}

TEST(VoicePcmConverterTest, ToneKeepsItsPitchAcrossRates)
{
    // 440 Hz at 48 kHz stereo: 16 kHz output crosses zero 880 times a second.
    VoicePcmConverter converter({ 48000, 2, Format::Float });
    const QByteArray pcm = pcmFrames(48000, 2, Format::Float, [](int i, int) { return 0.6 * std::sin(2 * M_PI * 440 * i / 48000.0); });
    const auto samples = voiceSamples(converter.push(pcm));
    ASSERT_EQ(samples.size(), 16000);
    int crossings = 0;
    // A crossing is a change of sign between neighbours, with zero counted as positive.
    for (qsizetype i = 1; i < samples.size(); ++i)
        crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    EXPECT_NEAR(crossings, 880, 4);
    // Both channels carry the same tone, so mixing keeps its peak near 0.6 * 32767 = 19660.
    EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 18000);
}

TEST(VoicePcmConverterTest, RefusesAnEmptyLayout)
{
    EXPECT_THROW(VoicePcmConverter({ 0, 1, Format::Int16 }), ArgumentError);
    EXPECT_THROW(VoicePcmConverter({ 48000, 0, Format::Int16 }), ArgumentError);
}

} // namespace
} // namespace pelican
