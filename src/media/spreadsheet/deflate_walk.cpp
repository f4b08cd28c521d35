/*
 * Counts the bytes a raw DEFLATE stream would produce without storing them. The walker reads one
 * block header at a time and hands the block to `stored` or to `codes`, which decodes with either
 * the fixed codes or the pair `dynamicCodes` has just built from the stream. Output is counted in
 * one place, `produce`, which also checks the limit. A walk ends by exception even when the stream
 * is whole, and the type thrown is the answer `deflateOutputExceeds` gives.
 */
#include "media/spreadsheet/deflate_walk.h"

#include "media/spreadsheet/deflate_codes.h"

#include <algorithm>
#include <array>

namespace pelican {

namespace {

using deflate::kMaxCodeBits;

// Why a walk stops: the stream is done (ended, malformed or out of input) or past the limit.
struct DeflateWalkStop { };
struct DeflatePastLimit { };

// A canonical Huffman code as counts per length and symbols in code order.
struct WalkCode {
    std::array<short, kMaxCodeBits + 1> count {};
    std::array<short, 288> symbol {};
};

// Builds `code` from code lengths the way zlib judges them: over-subscribed is malformed;
// incomplete is malformed unless `incompleteOk` and the only codes are one of length 1 (zlib's
// allowance for a lone code), or there are no codes at all.
bool buildWalkCode(WalkCode& code, const short* lengths, int n, bool incompleteOk)
{
    code.count.fill(0);
    for (int i = 0; i < n; ++i)
        ++code.count[size_t(lengths[i])];
    code.count[0] = 0;
    if (!deflate::codeSetOk(code.count, incompleteOk))
        return false;
    // Where the symbols of a length start in `symbol`: with one code of length 1 and two of length
    // 2, length 2 starts at 1 and length 3 at 3.
    std::array<short, kMaxCodeBits + 2> offsets {};
    for (int len = 1; len < kMaxCodeBits; ++len)
        offsets[size_t(len + 1)] = short(offsets[size_t(len)] + code.count[size_t(len)]);
    for (int i = 0; i < n; ++i) {
        if (lengths[i] != 0)
            code.symbol[size_t(offsets[size_t(lengths[i])]++)] = short(i);
    }
    return true;
}

// Built once: every walk reads the same fixed codes.
struct FixedWalkCodes {
    WalkCode lengths;
    WalkCode distances;
    FixedWalkCodes()
    {
        // Both sets are complete (32 distance codes of 5 bits fill all 2^5 patterns), so the
        // results need no check.
        buildWalkCode(lengths, deflate::kFixedCodeLengths.data(), 288, false);
        buildWalkCode(distances, deflate::kFixedCodeLengths.data() + 288, 32, false);
    }
};

class DeflateWalker {
public:
    DeflateWalker(QByteArrayView input, qint64 limit)
        : m_in(reinterpret_cast<const uchar*>(input.data()))
        , m_size(input.size())
        , m_limit(limit)
    {
    }

    void walk()
    {
        static const FixedWalkCodes fixed;
        for (bool last = false; !last;) {
            last = bits(1) == 1;
            switch (bits(2)) {
            case 0:
                stored();
                break;
            case 1:
                codes(fixed.lengths, fixed.distances);
                break;
            case 2:
                dynamicCodes();
                codes(m_lengths, m_distances);
                break;
            default:
                throw DeflateWalkStop {};
            }
        }
        // A whole stream within the limit stops the same way as a malformed one: both mean the
        // limit was not passed.
        throw DeflateWalkStop {};
    }

private:
    int bits(int need)
    {
        // Bytes are loaded only on demand, so fewer than 8 bits stay behind after a call. The
        // largest request is 13 bits, so at most 20 are held and 32 are enough.
        while (m_bitCount < need) {
            if (m_pos == m_size)
                throw DeflateWalkStop {};
            m_bitBuffer |= quint32(m_in[m_pos++]) << m_bitCount;
            m_bitCount += 8;
        }
        const int value = int(m_bitBuffer & ((1u << need) - 1));
        m_bitBuffer >>= need;
        m_bitCount -= need;
        return value;
    }

    void produce(qint64 n)
    {
        m_produced += n;
        if (m_produced > m_limit)
            throw DeflatePastLimit {};
    }

    void stored()
    {
        // The bits left belong to the byte already begun and are padding; the block goes on at the
        // next whole byte, which is where `m_pos` stands.
        m_bitBuffer = 0;
        m_bitCount = 0;
        if (m_size - m_pos < 4) {
            m_pos = m_size;
            throw DeflateWalkStop {};
        }
        const int length = m_in[m_pos] | (m_in[m_pos + 1] << 8);
        const int complement = m_in[m_pos + 2] | (m_in[m_pos + 3] << 8);
        m_pos += 4;
        // The length is stored twice, the second time inverted: 05 00 FA FF gives 5 and 0xFFFA,
        // whose inverse is 5 again. The mask drops the upper bits that `~` sets in an int.
        if (length != (~complement & 0xFFFF))
            throw DeflateWalkStop {};
        // A block cut short still produces what it holds.
        const qint64 available = std::min<qint64>(length, m_size - m_pos);
        // Counted before the cut is reported, so a cut block that passes the limit still counts as
        // past it.
        produce(available);
        m_pos += available;
        if (available < length)
            throw DeflateWalkStop {};
    }

    int decode(const WalkCode& code)
    {
        int first = 0;
        int index = 0;
        int value = 0;
        // `first` is the first code of the current length and `index` the place of its symbol.
        // With lengths 1, 2, 2 the codes are 0, 10 and 11: bits 1, 1 miss at length 1, then give
        // value 3 with `first` 2 and `index` 1, so the third symbol.
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            value |= bits(1);
            const int count = code.count[size_t(len)];
            if (value - count < first)
                return code.symbol[size_t(index + (value - first))];
            index += count;
            first += count;
            first <<= 1;
            value <<= 1;
        }
        // A code the set leaves unused.
        throw DeflateWalkStop {};
    }

    void dynamicCodes()
    {
        std::array<short, 320> codeLengths;
        int literals = 0;
        int distances = 0;
        deflate::readCodeLengths(*this, codeLengths, literals, distances);
        if (!buildWalkCode(m_lengths, codeLengths.data(), literals, true)
            || !buildWalkCode(m_distances, codeLengths.data() + literals, distances, true))
            throw DeflateWalkStop {};
    }

    // What `deflate::readCodeLengths` reads with.
    template <typename Reader>
    friend void deflate::readCodeLengths(Reader&, std::array<short, 320>&, int&, int&);
    [[noreturn]] void fail() { throw DeflateWalkStop {}; }
    bool lengthCode(const std::array<short, 19>& lengths)
    {
        return buildWalkCode(m_lengthCode, lengths.data(), 19, false);
    }
    int lengthSymbol() { return decode(m_lengthCode); }

    void codes(const WalkCode& lengthCode, const WalkCode& distanceCode)
    {
        for (;;) {
            const int symbol = decode(lengthCode);
            if (symbol < 256) {
                produce(1);
                continue;
            }
            if (symbol == 256)
                return;
            const int lengthIndex = symbol - 257;
            // The fixed code also has symbols 286 and 287, which stand for no length.
            if (lengthIndex >= 29)
                throw DeflateWalkStop {};
            const int length = deflate::kLengthBase[size_t(lengthIndex)]
                + bits(deflate::kLengthExtra[size_t(lengthIndex)]);
            const int distanceSymbol = decode(distanceCode);
            if (distanceSymbol >= 30)
                throw DeflateWalkStop {};
            const qint64 distance = deflate::kDistanceBase[size_t(distanceSymbol)]
                + bits(deflate::kDistanceExtra[size_t(distanceSymbol)]);
            if (distance > m_produced)
                throw DeflateWalkStop {};
            produce(length);
        }
    }

    const uchar* m_in;
    qsizetype m_size;
    qsizetype m_pos = 0;
    quint32 m_bitBuffer = 0;
    int m_bitCount = 0;
    qint64 m_produced = 0;
    qint64 m_limit;
    WalkCode m_lengthCode;
    WalkCode m_lengths;
    WalkCode m_distances;
};

} // namespace

bool deflateOutputExceeds(QByteArrayView input, qint64 limit)
{
    DeflateWalker walker(input, limit);
    try {
        walker.walk();
    } catch (const DeflateWalkStop&) {
        return false;
    } catch (const DeflatePastLimit&) {
        return true;
    }
    return false;
}

} // namespace pelican
