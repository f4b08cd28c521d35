#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace pelican {

/// Turns the PCM an audio input delivers into the voice layout (16 kHz, mono, signed 16-bit
/// little-endian), for devices that cannot record that layout themselves. Channels are mixed
/// down by their mean; a higher rate is reduced by averaging each output sample's span (which
/// also keeps most of what lies above 8 kHz from folding back), a lower one is interpolated
/// linearly. Frames split across pushes are kept until complete. Linear in the input.
class VoicePcmConverter {
public:
    enum class SampleFormat { UInt8, Int16, Int32, Float };

    struct Input {
        int sampleRate = 16000;
        int channels = 1;
        SampleFormat format = SampleFormat::Int16;
    };

    static constexpr int kOutputRate = 16000;

    /// `input` must have a positive rate and channel count (else `ArgumentError`).
    explicit VoicePcmConverter(Input input);

    /// True when the input already is the voice layout: bytes pass through unchanged.
    bool isIdentity() const { return m_identity; }
    /// The voice PCM that `bytes` complete.
    QByteArray push(QByteArrayView bytes);

private:
    double sampleAt(const char* frame) const;
    void emitSample(QByteArray& out, double value) const;
    void take(QByteArray& out, double value);

    Input m_input;
    int m_frameBytes = 2;
    bool m_identity = true;
    double m_step = 1.0; ///< input frames per output sample
    QByteArray m_partial;
    // Reducing: the weighted sum and the span gathered for the next output sample.
    double m_sum = 0;
    double m_span = 0;
    // Interpolating: the previous frame and where, past it, the next output sample falls.
    double m_previous = 0;
    double m_offset = 0;
    bool m_hasPrevious = false;
};

/// The converter's name for a device's sample format; none for a format it cannot read.
std::optional<VoicePcmConverter::SampleFormat> voicePcmSampleFormat(QAudioFormat::SampleFormat format);

} // namespace pelican
