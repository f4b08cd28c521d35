/*
 * Writes PCM recordings as WAV files whose length is unknown at the start. Opening writes a header
 * with zero data size, the caller then writes samples through device(), and finish() overwrites
 * the header with the sizes taken from the file's length. Closing without finish() leaves the
 * provisional sizes in place.
 */
#include "media/voice/voice_wav.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

namespace pelican {

namespace {

constexpr qint64 kVoiceWavHeaderBytes = 44;

void voiceAppendLe32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void voiceAppendLe16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QByteArray voiceWavHeader(qint64 dataBytes, VoicePcmFormat format)
{
    // The limit leaves room for the 36 added below, so the 32-bit sum cannot wrap; negative sizes
    // become 0.
    const auto data = quint32(std::clamp<qint64>(dataBytes, 0, 0xFFFFFFFFLL - 36));
    QByteArray out;
    out.reserve(int(kVoiceWavHeaderBytes));
    out.append("RIFF", 4);
    // Counts what follows this field: 44 header bytes less the first 8, plus the samples, so 32000
    // data bytes give 32036.
    voiceAppendLe32(out, 36 + data);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    voiceAppendLe32(out, 16);
    voiceAppendLe16(out, 1); // integer PCM
    voiceAppendLe16(out, quint16(format.channels));
    voiceAppendLe32(out, quint32(format.sampleRate));
    // Bytes per second: 16000 frames of 2 bytes give 32000.
    voiceAppendLe32(out, quint32(format.sampleRate * format.bytesPerFrame()));
    voiceAppendLe16(out, quint16(format.bytesPerFrame()));
    voiceAppendLe16(out, quint16(format.bitsPerSample));
    out.append("data", 4);
    voiceAppendLe32(out, data);
    return out;
}

VoiceWavFile::VoiceWavFile() = default;

VoiceWavFile::~VoiceWavFile() { close(); }

bool VoiceWavFile::open(const QString& path, VoicePcmFormat format)
{
    return openWith(path, format, QIODevice::WriteOnly | QIODevice::Truncate);
}

bool VoiceWavFile::openNew(const QString& path, VoicePcmFormat format)
{
    return openWith(path, format, QIODevice::WriteOnly | QIODevice::NewOnly);
}

bool VoiceWavFile::openWith(const QString& path, VoicePcmFormat format, QIODevice::OpenMode mode)
{
    close();
    m_format = format;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(mode))
        return false;
    const QByteArray header = voiceWavHeader(0, format);
    if (file->write(header) != header.size())
        return false;
    // Stored only once the header is written, so a failed open leaves the object closed.
    m_file = std::move(file);
    return true;
}

QIODevice* VoiceWavFile::device() const { return m_file.get(); }

bool VoiceWavFile::isOpen() const { return m_file && m_file->isOpen(); }

qint64 VoiceWavFile::dataBytes() const
{
    return isOpen() ? std::max<qint64>(0, m_file->size() - kVoiceWavHeaderBytes) : 0;
}

bool VoiceWavFile::finish()
{
    if (!isOpen())
        return false;
    const QByteArray header = voiceWavHeader(dataBytes(), m_format);
    // The header length is fixed, so rewriting it at offset 0 leaves the samples untouched.
    const bool ok = m_file->seek(0) && m_file->write(header) == header.size() && m_file->flush();
    close();
    return ok;
}

void VoiceWavFile::close()
{
    if (m_file)
        m_file->close();
    m_file.reset();
}

} // namespace pelican
