/*
 * Resamples and mixes PCM frame by frame, keeping its state between pushes so that the cut points
 * of the input do not matter. Each push joins the bytes left over from the last one, reduces every
 * whole frame to one mono value between -1 and 1 (floats may exceed it), and feeds that to the
 * resampler, which writes zero or more 16-bit samples. Input already in the output layout skips
 * the arithmetic.
 */
#include "ui/media/voice_pcm_converter.h"

#include "core/errors.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pelican {

namespace {

int voiceSampleBytes(VoicePcmConverter::SampleFormat format)
{
    switch (format) {
    case VoicePcmConverter::SampleFormat::UInt8:
        return 1;
    case VoicePcmConverter::SampleFormat::Int16:
        return 2;
    case VoicePcmConverter::SampleFormat::Int32:
    case VoicePcmConverter::SampleFormat::Float:
        return 4;
    }
    return 2;
}

} // namespace

VoicePcmConverter::VoicePcmConverter(Input input)
    : m_input(input)
{
    if (input.sampleRate <= 0)
        throw ArgumentError(QStringLiteral("sampleRate"), QStringLiteral("must be positive"),
            QString::number(input.sampleRate));
    if (input.channels <= 0)
        throw ArgumentError(QStringLiteral("channels"), QStringLiteral("must be positive"),
            QString::number(input.channels));
    m_frameBytes = voiceSampleBytes(input.format) * input.channels;
    m_identity = input.sampleRate == kOutputRate && input.channels == 1 && input.format == SampleFormat::Int16;
    // 48000 Hz gives 3.0, so three frames make one sample; 8000 Hz gives 0.5, so each frame after
    // the first yields two.
    m_step = double(input.sampleRate) / kOutputRate;
}

double VoicePcmConverter::sampleAt(const char* frame) const
{
    const int bytes = voiceSampleBytes(m_input.format);
    double sum = 0;
    for (int c = 0; c < m_input.channels; ++c) {
        const char* at = frame + c * bytes;
        switch (m_input.format) {
        case SampleFormat::UInt8:
            // Unsigned bytes are centred on 128: 0 becomes -1.0 and 128 becomes silence.
            sum += (double(static_cast<unsigned char>(*at)) - 128.0) / 128.0;
            break;
        case SampleFormat::Int16:
            sum += double(qFromLittleEndian<qint16>(at)) / 32768.0;
            break;
        case SampleFormat::Int32:
            sum += double(qFromLittleEndian<qint32>(at)) / 2147483648.0;
            break;
        case SampleFormat::Float: {
            const quint32 raw = qFromLittleEndian<quint32>(at);
            float value = 0;
            std::memcpy(&value, &raw, sizeof value);
            // A NaN or infinity counts as silence; let through, it would spoil the running sum or
            // the interpolation.
            sum += std::isfinite(value) ? double(value) : 0.0;
            break;
        }
        }
    }
    return sum / m_input.channels;
}

void VoicePcmConverter::emitSample(QByteArray& out, double value) const
{
    // Clamping comes first because float input may exceed 1.0, and the scaled value would then not
    // fit 16 bits.
    const auto sample = qint16(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
    char bytes[2];
    qToLittleEndian(sample, bytes);
    out.append(bytes, 2);
}

void VoicePcmConverter::take(QByteArray& out, double value)
{
    if (m_step >= 1.0) {
        // Each input frame covers one unit of time; an output sample is the mean over `m_step`.
        double left = 1.0;
        // A frame may straddle two output samples. At 44100 Hz the step is 2.75625, so the third
        // frame gives 0.75625 of its weight to the first sample and the remaining 0.24375 starts
        // the second.
        while (left > 1e-12) {
            const double part = std::min(left, m_step - m_span);
            m_sum += value * part;
            m_span += part;
            left -= part;
            // The tolerance closes a span that rounding left a hair short, which would otherwise
            // slip into the next frame.
            if (m_span >= m_step - 1e-9) {
                emitSample(out, m_sum / m_step);
                m_sum = 0;
                m_span = 0;
            }
        }
        return;
    }
    if (!m_hasPrevious) {
        m_hasPrevious = true;
        m_previous = value;
        emitSample(out, value);
        m_offset = m_step;
        return;
    }
    // With a step of 0.5 and an offset of 0.5, this emits the midpoint and the new frame itself,
    // leaves 1.5, and the subtraction below brings the offset back to 0.5 for the next frame.
    while (m_offset <= 1.0) {
        emitSample(out, m_previous + (value - m_previous) * m_offset);
        m_offset += m_step;
    }
    m_offset -= 1.0;
    m_previous = value;
}

QByteArray VoicePcmConverter::push(QByteArrayView bytes)
{
    // The shortcut needs whole samples on both sides; an odd byte has to go through m_partial to
    // keep the following bytes aligned.
    if (m_identity && m_partial.isEmpty() && bytes.size() % 2 == 0)
        return bytes.toByteArray();
    QByteArray input = m_partial + bytes.toByteArray();
    const qsizetype whole = input.size() - input.size() % m_frameBytes;
    QByteArray out;
    out.reserve(qsizetype(double(whole / m_frameBytes) / m_step + 2) * 2);
    if (m_identity) {
        out = input.left(whole);
    } else {
        for (qsizetype at = 0; at < whole; at += m_frameBytes)
            take(out, sampleAt(input.constData() + at));
    }
    // With 4-byte frames, 10 bytes give two frames and leave 2 bytes here for the next push.
    m_partial = input.mid(whole);
    return out;
}

std::optional<VoicePcmConverter::SampleFormat> voicePcmSampleFormat(QAudioFormat::SampleFormat format)
{
    switch (format) {
    case QAudioFormat::UInt8:
        return VoicePcmConverter::SampleFormat::UInt8;
    case QAudioFormat::Int16:
        return VoicePcmConverter::SampleFormat::Int16;
    case QAudioFormat::Int32:
        return VoicePcmConverter::SampleFormat::Int32;
    case QAudioFormat::Float:
        return VoicePcmConverter::SampleFormat::Float;
    default:
        return std::nullopt;
    }
}

} // namespace pelican
