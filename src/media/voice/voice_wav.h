#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

class QFile;

namespace pelican {

/// The PCM layout of voice recordings: 16 kHz, one channel, signed 16-bit little-endian.
struct VoicePcmFormat {
    int sampleRate = 16000;
    int channels = 1;
    int bitsPerSample = 16;

    int bytesPerFrame() const { return channels * bitsPerSample / 8; }
};

/// The 44-byte canonical RIFF/WAVE header of `dataBytes` bytes of PCM in `format`. Sizes above
/// what the 32-bit fields hold are clamped.
QByteArray voiceWavHeader(qint64 dataBytes, VoicePcmFormat format = {});

/// A WAV file written while PCM arrives: the header goes first with zero sizes and is
/// completed by `finish()`, so a recording cut off midway is still a readable file.
class VoiceWavFile {
public:
    VoiceWavFile();
    ~VoiceWavFile();
    VoiceWavFile(const VoiceWavFile&) = delete;
    VoiceWavFile& operator=(const VoiceWavFile&) = delete;

    /// Creates (or truncates) `path` and writes the provisional header. False on failure.
    bool open(const QString& path, VoicePcmFormat format = {});
    /// Like `open`, but only creates a file that does not exist yet, so two writers never share
    /// one. False when `path` exists or on failure.
    bool openNew(const QString& path, VoicePcmFormat format = {});
    /// Where PCM bytes go; null unless open.
    QIODevice* device() const;
    bool isOpen() const;
    /// Bytes of PCM written so far.
    qint64 dataBytes() const;
    /// Writes the final sizes into the header and closes the file. False when that failed or
    /// nothing was open.
    bool finish();
    /// Closes the file without completing it.
    void close();

private:
    bool openWith(const QString& path, VoicePcmFormat format, QIODevice::OpenMode mode);

    std::unique_ptr<QFile> m_file;
    VoicePcmFormat m_format;
};

} // namespace pelican
