// Counting a DEFLATE stream without producing it stops where zlib stops, on good, cut and
// corrupted streams alike.
#include "media/spreadsheet/deflate_walk.h"
#include "support/test_zip_writer.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <array>

namespace pelican {
namespace {

// What zlib produces of a raw stream before it ends, fails or runs out of input.
qint64 zlibOutput(const QByteArray& stream)
{
    z_stream z {};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.constData()));
    z.avail_in = uInt(stream.size());
    std::array<char, 4096> out;
    qint64 total = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = uInt(out.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        const qint64 produced = qint64(out.size()) - z.avail_out;
        total += produced;
        if (rc != Z_OK || (produced == 0 && z.avail_in == 0))
            break;
    }
    inflateEnd(&z);
    return total;
}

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
    quint64 state = 7;
    const auto next = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    };
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += char("<c r=\"A1\"><v>0123</v></c>"[next() % 26]);
    const struct {
        QByteArray data;
        const char* what;
    } inputs[] = {
        { QByteArray(), "empty" },
        { QByteArray(300000, '7'), "one repeated byte" },
        { text, "text" },
        { QByteArray(70000, Qt::Uninitialized).fill('\0').replace(5, 3, "abc"), "zeros" },
    };
    const struct {
        int level;
        int strategy;
    } ways[] = { { 0, Z_DEFAULT_STRATEGY }, { 1, Z_DEFAULT_STRATEGY }, { 6, Z_DEFAULT_STRATEGY },
        { 9, Z_FIXED }, { 6, Z_HUFFMAN_ONLY }, { 6, Z_RLE } };
    for (const auto& input : inputs) {
        for (const auto& way : ways) {
            const QByteArray stream = deflateWith(input.data, way.level, way.strategy);
            expectStopsWhereZlibStops(stream, input.what);
            // Cut short, and with bits flipped: zlib fails somewhere, the walk with it.
            for (int round = 0; round < 40; ++round) {
                expectStopsWhereZlibStops(stream.left(qsizetype(next() % (stream.size() + 1))),
                    "cut");
                QByteArray flipped = stream;
                for (int f = 0; f < 1 + int(next() % 3) && !flipped.isEmpty(); ++f)
                    flipped[qsizetype(next() % flipped.size())] ^= char(1 << (next() % 8));
                expectStopsWhereZlibStops(flipped, "flipped");
            }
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

} // namespace
} // namespace pelican
