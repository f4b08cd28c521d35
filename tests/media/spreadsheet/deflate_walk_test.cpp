// Counting a DEFLATE stream without producing it stops where zlib stops, on good, cut and
// corrupted streams alike; the whole-entry inflater and the folded CRC-32 agree with zlib.
#include "media/spreadsheet/deflate_walk.h"
#include "media/spreadsheet/raw_inflate.h"
#include "media/spreadsheet/zip_crc32.h"
#include "support/test_zip_writer.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <array>

namespace pelican {
namespace {

struct ZlibResult {
    QByteArray bytes;
    bool ended = false;
};

// What zlib produces of a raw stream, and whether the stream ended properly.
ZlibResult zlibInflate(const QByteArray& stream)
{
    z_stream z {};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    std::array<char, 4096> out;
    ZlibResult result;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = qsizetype(out.size()) - z.avail_out;
        result.bytes.append(out.data(), produced);
        result.ended = rc == Z_STREAM_END;
        if (rc != Z_OK || (produced == 0 && z.avail_in == 0))
            break;
    }
    inflateEnd(&z);
    return result;
}

// What zlib produces of a raw stream before it ends, fails or runs out of input.
qint64 zlibOutput(const QByteArray& stream) { return zlibInflate(stream).bytes.size(); }

// Every kind of block zlib writes: stored, fixed, dynamic, Huffman only, runs.
const struct {
    int level;
    int strategy;
} kWays[] = { { 0, Z_DEFAULT_STRATEGY }, { 1, Z_DEFAULT_STRATEGY }, { 6, Z_DEFAULT_STRATEGY },
    { 9, Z_FIXED }, { 6, Z_HUFFMAN_ONLY }, { 6, Z_RLE } };

QByteArray deflateWith(const QByteArray& data, int level, int strategy)
{
    z_stream z {};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// A repeatable pseudo-random source for the cases below.
struct TestRandom {
    quint64 state;
    quint32 operator()()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
};

// 20,000 characters drawn from a worksheet cell's.
QByteArray sheetLikeText(TestRandom& next)
{
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += char("<c r=\"A1\"><v>0123</v></c>"[next() % 26]);
    return text;
}

// `check` over 40 cuts of `stream` and 40 copies with bits flipped: zlib fails somewhere in
// most of them.
void forDamaged(const QByteArray& stream, TestRandom& next,
    void (*check)(const QByteArray& stream, const char* what))
{
    for (int round = 0; round < 40; ++round) {
        check(stream.left(qsizetype(next() % (stream.size() + 1))), "cut");
        QByteArray flipped = stream;
        for (int f = 0; f < 1 + int(next() % 3) && !flipped.isEmpty(); ++f)
            flipped[qsizetype(next() % flipped.size())] ^= char(1 << (next() % 8));
        check(flipped, "flipped");
    }
}

void expectStopsWhereZlibStops(const QByteArray& stream, const char* what)
{
    const qint64 produced = zlibOutput(stream);
    EXPECT_FALSE(deflateOutputExceeds(stream, produced)) << what << " at " << produced;
    if (produced > 0) {
        EXPECT_TRUE(deflateOutputExceeds(stream, produced - 1)) << what << " at " << produced;
    }
}

TEST(DeflateWalkTest, CountsWhatZlibProduces)
{
    TestRandom next { 7 };
    const QByteArray text = sheetLikeText(next);
    const struct {
        QByteArray data;
        const char* what;
    } inputs[] = {
        { QByteArray(), "empty" },
        { QByteArray(300000, '7'), "one repeated byte" },
        { text, "text" },
        { QByteArray(70000, Qt::Uninitialized).fill('\0').replace(5, 3, "abc"), "zeros" },
    };
    for (const auto& input : inputs) {
        for (const auto& way : kWays) {
            const QByteArray stream = deflateWith(input.data, way.level, way.strategy);
            expectStopsWhereZlibStops(stream, input.what);
            // Cut short, and with bits flipped: zlib fails somewhere, the walk with it.
            forDamaged(stream, next, expectStopsWhereZlibStops);
        }
    }
}

TEST(DeflateWalkTest, MalformedHeadersAndCodes)
{
    // Raw bit strings, least significant bit first within each byte.
    const QByteArray cases[] = {
        QByteArray("\x07", 1), // final block of the reserved type
        QByteArray("\x01\x05\x00\xfa\xff" "abcde", 10), // stored, length and complement disagree
        QByteArray("\x01\x05\x00\xfa\xff" "ab", 7), // stored, cut inside
        QByteArray("\x05\xe0", 2), // dynamic, 257 + 28 + 32 symbols: too many distances
        QByteArray("\x03\x00", 2), // fixed, empty: a good end
        QByteArray("\x73\x04\x00", 3), // fixed "a" then a distance beyond the output
        QByteArray(), // nothing at all
    };
    for (const auto& stream : cases)
        expectStopsWhereZlibStops(stream, stream.toHex().constData());
}

TEST(DeflateWalkTest, JudgesALongRunWithoutProducingIt)
{
    const QByteArray bomb = test::TestZipWriter::deflateRaw(QByteArray(41943040, '7'));
    EXPECT_TRUE(deflateOutputExceeds(bomb, 8388608));
    EXPECT_FALSE(deflateOutputExceeds(bomb, 41943040));
    EXPECT_TRUE(deflateOutputExceeds(bomb, 41943039));
}

// Accepted only at zlib's own size, with zlib's bytes, for a stream zlib ends.
void expectAgreesWithZlib(const QByteArray& stream, const char* what)
{
    const ZlibResult zlib = zlibInflate(stream);
    const qsizetype n = zlib.bytes.size();
    QByteArray out(n + 1, '\0');
    const bool accepted = inflateRawExactly(stream, out.data(), n);
    if (accepted) {
        EXPECT_TRUE(zlib.ended) << what;
        EXPECT_EQ(out.first(n), zlib.bytes) << what;
    }
    EXPECT_FALSE(inflateRawExactly(stream, out.data(), n + 1)) << what;
    if (n > 0) {
        EXPECT_FALSE(inflateRawExactly(stream, out.data(), n - 1)) << what;
    }
}

TEST(RawInflateTest, AcceptsWhatZlibAcceptsAndNothingElse)
{
    TestRandom next { 11 };
    const QByteArray text = sheetLikeText(next);
    QByteArray noise(5000, Qt::Uninitialized);
    for (char& c : noise)
        c = char(next());
    const struct {
        QByteArray data;
        const char* what;
    } inputs[] = {
        { QByteArray(), "empty" },
        { QByteArray(300000, '7'), "one repeated byte" },
        { QByteArray("abcdefghijklmnopq").repeated(4000), "a repeated pattern" },
        { text, "text" },
        { noise + noise, "noise twice" },
    };
    for (const auto& input : inputs) {
        for (const auto& way : kWays) {
            const QByteArray stream = deflateWith(input.data, way.level, way.strategy);
            QByteArray out(input.data.size(), '\0');
            EXPECT_TRUE(inflateRawExactly(stream, out.data(), input.data.size())) << input.what;
            EXPECT_EQ(out, input.data) << input.what;
            forDamaged(stream, next, expectAgreesWithZlib);
        }
    }
    const QByteArray malformed[] = {
        QByteArray("\x07", 1), // final block of the reserved type
        QByteArray("\x01\x05\x00\xfa\xff" "abcde", 10), // stored, length and complement disagree
        QByteArray("\x01\x05\x00\xfa\xff" "ab", 7), // stored, cut inside
        QByteArray("\x05\xe0", 2), // dynamic with too many distances
        QByteArray("\x73\x04\x00", 3), // fixed "a" then a distance beyond the output
        QByteArray(),
    };
    for (const auto& stream : malformed)
        expectAgreesWithZlib(stream, stream.toHex().constData());
}

TEST(RawInflateTest, CrcMatchesZlibAtEveryLengthAndOffset)
{
    QByteArray data(70000, Qt::Uninitialized);
    quint32 x = 5;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    const auto zlibCrc = [](const char* p, qint64 n) {
        return quint32(crc32_z(0, reinterpret_cast<const Bytef*>(p), z_size_t(n)));
    };
    for (qint64 n = 0; n < 300; ++n) {
        for (int offset = 0; offset < 3; ++offset)
            ASSERT_EQ(zipCrc32(data.constData() + offset, n), zlibCrc(data.constData() + offset, n))
                << n << " at " << offset;
    }
    EXPECT_EQ(zipCrc32(data.constData(), data.size()), zlibCrc(data.constData(), data.size()));
}

} // namespace
} // namespace pelican
