#include "media/spreadsheet/bounded_zip_reader.h"

#include "core/utf8.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace pelican {

namespace {

using Kind = SpreadsheetPreviewException::Kind;

constexpr quint32 kEndOfDirectory = 0x06054B50;
constexpr quint32 kDirectoryHeader = 0x02014B50;
constexpr quint32 kLocalHeader = 0x04034B50;
constexpr quint32 kDataDescriptor = 0x08074B50;
constexpr qsizetype kEndRecordBytes = 22;
constexpr qsizetype kMaxCommentBytes = 65535;
constexpr quint16 kRefusedFlags = 0x2041;
constexpr quint16 kDescriptorFlag = 0x0008;
constexpr qsizetype kSinkStartBytes = 32768;

[[noreturn]] void zipDamaged() { throw SpreadsheetPreviewException(Kind::Damaged); }
[[noreturn]] void zipRefused() { throw SpreadsheetPreviewException(Kind::Refused); }
[[noreturn]] void overLimit() { throw SpreadsheetPreviewException(Kind::OverLimit); }

// Little-endian reads; callers check the bounds first.
class Bytes {
public:
    explicit Bytes(const QByteArray& data)
        : m_data(reinterpret_cast<const uchar*>(data.constData()))
        , m_size(data.size())
    {
    }
    qint64 size() const { return m_size; }
    quint16 u16(qint64 at) const
    {
        need(at, 2);
        return quint16(m_data[at] | (m_data[at + 1] << 8));
    }
    quint32 u32(qint64 at) const
    {
        need(at, 4);
        return quint32(m_data[at]) | (quint32(m_data[at + 1]) << 8)
            | (quint32(m_data[at + 2]) << 16) | (quint32(m_data[at + 3]) << 24);
    }
    QByteArrayView view(qint64 at, qint64 length) const
    {
        need(at, length);
        return QByteArrayView(reinterpret_cast<const char*>(m_data + at), qsizetype(length));
    }

private:
    void need(qint64 at, qint64 length) const
    {
        if (at < 0 || length < 0 || at + length > m_size)
            zipDamaged();
    }
    const uchar* m_data;
    qint64 m_size;
};

// The sink one entry is produced into; every write is checked against the entry's bound first.
class BoundedOutput {
public:
    explicit BoundedOutput(qint64 limit)
        : m_limit(limit)
    {
        m_bytes.reserve(kSinkStartBytes);
    }
    void write(const char* data, qint64 n)
    {
        check(n);
        m_bytes.append(data, qsizetype(n));
    }
    QByteArray take() { return std::move(m_bytes); }
    qint64 count() const { return m_bytes.size(); }

private:
    void check(qint64 n) const
    {
        if (n < 0 || m_bytes.size() + n > m_limit)
            overLimit();
    }
    QByteArray m_bytes;
    qint64 m_limit;
};

void inflateRaw(QByteArrayView input, BoundedOutput& out)
{
    z_stream stream {};
    if (inflateInit2(&stream, -15) != Z_OK)
        zipDamaged();
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end { &stream };
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = uInt(input.size());
    std::array<char, 65536> chunk;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = uInt(chunk.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = qint64(chunk.size()) - stream.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            zipDamaged();
        out.write(chunk.data(), produced);
        if (rc == Z_STREAM_END)
            return;
        // No progress possible: the stream ends early.
        if (produced == 0 && (rc == Z_BUF_ERROR || stream.avail_in == 0))
            zipDamaged();
    }
}

quint32 crcOf(const QByteArray& bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qsizetype n = std::min<qsizetype>(bytes.size() - done, 1 << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.constData() + done), uInt(n));
        done += n;
    }
    return quint32(crc);
}

QString strictName(QByteArrayView bytes)
{
    auto text = decodeUtf8Strict(bytes);
    if (!text)
        zipDamaged();
    return std::move(*text);
}

} // namespace

bool BoundedZipReader::isSafePath(const QString& path, bool directory)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return false;
    for (const QChar c : path) {
        if (c == u'\\' || c == u':' || c == u'%' || c == u'?' || c == u'#' || c.unicode() < 0x20)
            return false;
    }
    QStringView rest(path);
    if (directory && rest.endsWith(u'/'))
        rest.chop(1);
    for (const auto segment : rest.split(u'/')) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

QHash<QString, QByteArray> BoundedZipReader::unzip(const QByteArray& data)
{
    if (data.size() > kMaxArchiveBytes)
        overLimit();
    if (data.size() < kEndRecordBytes)
        zipDamaged();
    const Bytes in(data);
    const qint64 length = in.size();

    qint64 end = -1;
    const qint64 lowest = std::max<qint64>(0, length - kEndRecordBytes - kMaxCommentBytes);
    for (qint64 at = length - kEndRecordBytes; at >= lowest; --at) {
        if (in.u32(at) == kEndOfDirectory && at + kEndRecordBytes + in.u16(at + 20) == length) {
            end = at;
            break;
        }
    }
    if (end < 0)
        zipDamaged();
    const quint16 disk = in.u16(end + 4);
    const quint16 directoryDisk = in.u16(end + 6);
    const quint16 entriesHere = in.u16(end + 8);
    const quint16 total = in.u16(end + 10);
    const qint64 directorySize = in.u32(end + 12);
    const qint64 directoryOffset = in.u32(end + 16);
    if (total > kMaxEntries)
        overLimit();
    if (disk != 0 || directoryDisk != 0 || entriesHere != total)
        zipDamaged();
    if (directoryOffset + directorySize != end)
        zipDamaged();

    QHash<QString, QByteArray> entries;
    QHash<QString, bool> seen;
    std::vector<std::pair<qint64, qint64>> spans;
    spans.reserve(total);
    qint64 produced = 0;
    qint64 at = directoryOffset;
    for (int i = 0; i < total; ++i) {
        if (at + 46 > end || in.u32(at) != kDirectoryHeader)
            zipDamaged();
        const quint16 flags = in.u16(at + 8);
        if (flags & kRefusedFlags)
            zipRefused();
        const quint16 method = in.u16(at + 10);
        if (method != 0 && method != 8)
            zipRefused();
        const quint32 crc = in.u32(at + 16);
        const qint64 compressedSize = in.u32(at + 20);
        const qint64 size = in.u32(at + 24);
        const qint64 nameLength = in.u16(at + 28);
        const qint64 extraLength = in.u16(at + 30);
        const qint64 commentLength = in.u16(at + 32);
        const quint16 diskStart = in.u16(at + 34);
        const quint32 attributes = in.u32(at + 38);
        const qint64 local = in.u32(at + 42);
        // Declared sizes are bounded before any byte is inflated.
        if (size > kMaxEntryBytes || produced + size > kMaxTotalBytes)
            overLimit();
        if (diskStart != 0 || ((attributes >> 16) & 0xF000) == 0xA000)
            zipRefused();
        const qint64 next = at + 46 + nameLength + extraLength + commentLength;
        if (next > end || local + 30 > directoryOffset)
            zipDamaged();
        const QString name = strictName(in.view(at + 46, nameLength));
        if (!isSafePath(name, true))
            zipRefused();
        if (seen.contains(name))
            zipDamaged();
        seen.insert(name, true);

        if (in.u32(local) != kLocalHeader || in.u16(local + 6) != flags
            || in.u16(local + 8) != method)
            zipDamaged();
        const qint64 localNameLength = in.u16(local + 26);
        const qint64 dataStart = local + 30 + localNameLength + in.u16(local + 28);
        const qint64 dataEnd = dataStart + compressedSize;
        if (dataEnd > directoryOffset)
            zipDamaged();
        if (strictName(in.view(local + 30, localNameLength)) != name)
            zipDamaged();
        qint64 entryEnd = dataEnd;
        if (flags & kDescriptorFlag) {
            if (dataEnd + 12 > directoryOffset)
                zipDamaged();
            const qint64 fields = in.u32(dataEnd) == kDataDescriptor ? dataEnd + 4 : dataEnd;
            if (fields + 12 > directoryOffset)
                zipDamaged();
            if (in.u32(fields) != crc || in.u32(fields + 4) != compressedSize
                || in.u32(fields + 8) != size)
                zipDamaged();
            entryEnd = fields + 12;
        } else if (in.u32(local + 14) != crc || in.u32(local + 18) != compressedSize
            || in.u32(local + 22) != size) {
            zipDamaged();
        }
        spans.emplace_back(local, entryEnd);

        BoundedOutput out(std::min(kMaxEntryBytes, kMaxTotalBytes - produced));
        const QByteArrayView compressed = in.view(dataStart, compressedSize);
        if (method == 8)
            inflateRaw(compressed, out);
        else
            out.write(compressed.data(), compressed.size());
        QByteArray bytes = out.take();
        if (bytes.size() != size || crcOf(bytes) != crc)
            zipDamaged();
        produced += bytes.size();
        if (!name.endsWith(u'/'))
            entries.insert(name, std::move(bytes));
        at = next;
    }
    if (at != end)
        zipDamaged();
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second)
            zipDamaged();
    }
    return entries;
}

} // namespace pelican
