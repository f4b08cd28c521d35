#include "media/spreadsheet/bounded_zip_reader.h"

#include "core/utf8.h"
#include "media/spreadsheet/deflate_walk.h"
#include "media/spreadsheet/raw_inflate.h"
#include "media/spreadsheet/zip_crc32.h"
#include "media/spreadsheet/spreadsheet_preview_workbook.h"

#include <zlib.h>

#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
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

// One entry produced into a buffer of its declared size, its CRC-32 taken chunk by chunk while
// the bytes are still in cache. An entry nobody reads is only verified: its bytes pass through
// one small window and are gone.
class EntrySink {
public:
    EntrySink(qint64 declared, bool keep)
        : m_declared(declared)
        , m_bytes(keep ? qsizetype(declared) : std::min<qsizetype>(declared, kPassBytes),
              Qt::Uninitialized)
        , m_keep(keep)
    {
    }
    /// Where the next bytes go and how many may go there; none once the declared size is full.
    char* window(qint64& room)
    {
        room = std::min<qint64>(m_declared - m_count, m_keep ? kChunkBytes : kPassBytes);
        return m_bytes.data() + (m_keep ? m_count : 0);
    }
    void produced(qint64 n)
    {
        const char* at = m_bytes.constData() + (m_keep ? m_count : 0);
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(at), uInt(n));
        m_count += n;
    }
    /// The bytes (empty when not kept), when they are the declared size with the declared
    /// CRC-32; else damaged.
    QByteArray take(quint32 crc)
    {
        if (m_count != m_declared || quint32(m_crc) != crc)
            zipDamaged();
        return m_keep ? std::move(m_bytes) : QByteArray();
    }
    qint64 count() const { return m_count; }

private:
    // Large enough that zlib's copy of its window after each call costs little.
    static constexpr qint64 kChunkBytes = 524288;
    static constexpr qint64 kPassBytes = kChunkBytes;
    qint64 m_declared;
    QByteArray m_bytes;
    bool m_keep;
    qint64 m_count = 0;
    uLong m_crc = crc32(0L, Z_NULL, 0);
};

// Inflates into the sink. A stream that goes on past its declared size is bad either way; all
// that is left to know is whether it passes `limit` (over limit) or stops before (damaged), and
// that is counted without producing it.
void inflateRaw(QByteArrayView input, EntrySink& out, qint64 limit)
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
    std::array<char, 512> overflow;
    for (;;) {
        qint64 room = 0;
        char* to = out.window(room);
        const bool full = room == 0;
        if (full) {
            to = overflow.data();
            room = qint64(overflow.size());
        }
        stream.next_out = reinterpret_cast<Bytef*>(to);
        stream.avail_out = uInt(room);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = room - qint64(stream.avail_out);
        if (full && produced > 0) {
            if (deflateOutputExceeds(input, limit))
                overLimit();
            zipDamaged();
        }
        if (!full)
            out.produced(produced);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            zipDamaged();
        if (rc == Z_STREAM_END)
            return;
        // No progress possible: the stream ends early.
        if (produced == 0 && (rc == Z_BUF_ERROR || stream.avail_in == 0))
            zipDamaged();
    }
}

void copyStored(QByteArrayView input, EntrySink& out, qint64 limit)
{
    if (input.size() > limit)
        overLimit();
    qint64 room = 0;
    for (qsizetype done = 0; done < input.size(); done += room) {
        char* to = out.window(room);
        room = std::min<qint64>(room, input.size() - done);
        if (room == 0)
            zipDamaged();
        std::memcpy(to, input.data() + done, size_t(room));
        out.produced(room);
    }
}

// ZIP names are strict UTF-8, and strict decoding is one to one: names compare as bytes.
QByteArrayView strictName(QByteArrayView bytes)
{
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii && !isValidUtf8(bytes))
        zipDamaged();
    return bytes;
}

// Every character the path test looks for is ASCII, so it reads UTF-8 bytes as they are.
bool isSafeUtf8Path(QByteArrayView path, bool directory)
{
    if (path.isEmpty() || path.startsWith('/'))
        return false;
    for (const char c : path) {
        if (c == '\\' || c == ':' || c == '%' || c == '?' || c == '#' || uchar(c) < 0x20)
            return false;
    }
    QByteArrayView rest = path;
    if (directory && rest.endsWith('/'))
        rest.chop(1);
    for (qsizetype start = 0; start <= rest.size();) {
        qsizetype end = rest.indexOf('/', start);
        if (end < 0)
            end = rest.size();
        const QByteArrayView segment = rest.sliced(start, end - start);
        if (segment.isEmpty() || segment == "." || segment == "..")
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace

bool BoundedZipReader::isSafePath(const QString& path, bool directory)
{
    return isSafeUtf8Path(path.toUtf8(), directory);
}

QHash<QString, QByteArray> BoundedZipReader::unzip(
    const QByteArray& data, const std::function<bool(const QString&)>& keep)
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
    QSet<QByteArrayView> seen;
    seen.reserve(total);
    // Where entries nobody reads are inflated to be verified, reused from entry to entry.
    QByteArray scratch;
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
        const QByteArrayView name = strictName(in.view(at + 46, nameLength));
        if (!isSafeUtf8Path(name, true))
            zipRefused();
        if (seen.contains(name))
            zipDamaged();
        seen.insert(name);

        if (in.u32(local) != kLocalHeader || in.u16(local + 6) != flags
            || in.u16(local + 8) != method)
            zipDamaged();
        const qint64 localNameLength = in.u16(local + 26);
        const qint64 dataStart = local + 30 + localNameLength + in.u16(local + 28);
        const qint64 dataEnd = dataStart + compressedSize;
        if (dataEnd > directoryOffset)
            zipDamaged();
        if (in.view(local + 30, localNameLength) != name)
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

        // The entry's bound: the stream must not produce more, whatever it declares.
        const qint64 limit = std::min(kMaxEntryBytes, kMaxTotalBytes - produced);
        const bool file = !name.endsWith('/');
        const QString text = file ? *decodeUtf8Strict(name) : QString();
        const bool kept = file && (!keep || keep(text));
        const QByteArrayView compressed = in.view(dataStart, compressedSize);
        QByteArray bytes;
        bool verified = false;
        if (method == 8) {
            // The whole entry in one go, into the bytes kept or the scratch; a stream that does
            // not end at its declared size goes to zlib below, which gives the verdict.
            char* to = nullptr;
            if (kept) {
                bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
                to = bytes.data();
            } else {
                if (scratch.size() < size)
                    scratch.resize(qsizetype(size));
                to = scratch.data();
            }
            if (inflateRawExactly(compressed, to, size)) {
                if (zipCrc32(to, size) != crc)
                    zipDamaged();
                verified = true;
            }
        }
        if (!verified) {
            EntrySink out(size, kept);
            if (method == 8)
                inflateRaw(compressed, out, limit);
            else
                copyStored(compressed, out, limit);
            bytes = out.take(crc);
        }
        produced += size;
        if (kept)
            entries.insert(text, std::move(bytes));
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
