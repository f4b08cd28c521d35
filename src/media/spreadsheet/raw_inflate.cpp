#include "media/spreadsheet/raw_inflate.h"

#include "media/spreadsheet/deflate_codes.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace pelican {

namespace {

using deflate::kMaxCodeBits;
// Codes up to this length are read in one table look-up; longer ones (rare by their nature) bit
// by bit.
constexpr int kInflateTableBits = 10;
constexpr quint32 kInflateTableMask = (1u << kInflateTableBits) - 1;

// A canonical Huffman code: a table of the short codes (symbol << 4 | length; length 0 sends the
// look-up to the bit by bit path) and the counts per length with the symbols in code order.
// Left unset until built: an archive of many small entries builds few of them.
struct FastCode {
    std::array<quint16, 1 << kInflateTableBits> table;
    std::array<short, kMaxCodeBits + 1> count;
    std::array<short, 320> symbol;
};

// Judged as zlib judges it (see `deflate::codeSetOk`).
bool buildFastCode(FastCode& code, const short* lengths, int n, bool incompleteOk)
{
    code.count.fill(0);
    for (int i = 0; i < n; ++i)
        ++code.count[size_t(lengths[i])];
    code.count[0] = 0;
    code.table.fill(0);
    if (!deflate::codeSetOk(code.count, incompleteOk))
        return false;
    std::array<short, kMaxCodeBits + 2> offsets {};
    std::array<int, kMaxCodeBits + 1> next {};
    int first = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        first = (first + code.count[size_t(len - 1)]) << 1;
        next[size_t(len)] = first;
        if (len < kMaxCodeBits)
            offsets[size_t(len + 1)] = short(offsets[size_t(len)] + code.count[size_t(len)]);
    }
    for (int i = 0; i < n; ++i) {
        const int len = lengths[i];
        if (len == 0)
            continue;
        code.symbol[size_t(offsets[size_t(len)]++)] = short(i);
        const int value = next[size_t(len)]++;
        if (len > kInflateTableBits)
            continue;
        // Streams carry codes most significant bit first: the table is indexed reversed.
        quint32 reversed = 0;
        for (int b = 0; b < len; ++b)
            reversed |= quint32((value >> b) & 1) << (len - 1 - b);
        for (quint32 at = reversed; at <= kInflateTableMask; at += 1u << len)
            code.table[at] = quint16((i << 4) | len);
    }
    return true;
}

struct FixedCodes {
    FastCode lengths;
    FastCode distances;
    FixedCodes()
    {
        std::array<short, 288> lengthBits {};
        std::fill(lengthBits.begin(), lengthBits.begin() + 144, short(8));
        std::fill(lengthBits.begin() + 144, lengthBits.begin() + 256, short(9));
        std::fill(lengthBits.begin() + 256, lengthBits.begin() + 280, short(7));
        std::fill(lengthBits.begin() + 280, lengthBits.end(), short(8));
        buildFastCode(lengths, lengthBits.data(), 288, false);
        // 30 and 31 have codes but mean nothing: decoding them is malformed.
        std::array<short, 32> distanceBits {};
        distanceBits.fill(5);
        buildFastCode(distances, distanceBits.data(), 32, false);
    }
};

// Any reason to leave the stream to zlib.
struct NotMine { };

class FastInflater {
public:
    FastInflater(QByteArrayView input, char* out, qint64 size)
        : m_in(reinterpret_cast<const uchar*>(input.data()))
        , m_size(input.size())
        , m_out(out)
        , m_outSize(size)
    {
    }

    bool run()
    {
        static const FixedCodes fixed;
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
                throw NotMine {};
            }
        }
        return m_at == m_outSize;
    }

private:
    // Whole bytes only, so that a stored block can give back what was read ahead.
    void refill()
    {
        if (m_size - m_pos >= 8) {
            m_buffer |= qFromLittleEndian<quint64>(m_in + m_pos) << m_count;
            m_pos += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        while (m_count <= 56 && m_pos < m_size) {
            m_buffer |= quint64(m_in[m_pos++]) << m_count;
            m_count += 8;
        }
    }

    void drop(int n)
    {
        m_buffer >>= n;
        m_count -= n;
    }

    quint32 bits(int n)
    {
        if (m_count < n) {
            refill();
            if (m_count < n)
                throw NotMine {};
        }
        const quint32 value = quint32(m_buffer & ((quint64(1) << n) - 1));
        drop(n);
        return value;
    }

    // After a refill: a table look-up, or bit by bit for long and unused codes.
    int decode(const FastCode& code)
    {
        const quint16 entry = code.table[m_buffer & kInflateTableMask];
        const int len = entry & 15;
        if (len != 0 && len <= m_count) {
            drop(len);
            return entry >> 4;
        }
        int first = 0;
        int index = 0;
        int value = 0;
        for (int l = 1; l <= kMaxCodeBits; ++l) {
            value |= int(bits(1));
            const int count = code.count[size_t(l)];
            if (value - count < first)
                return code.symbol[size_t(index + (value - first))];
            index += count;
            first += count;
            first <<= 1;
            value <<= 1;
        }
        throw NotMine {};
    }

    void stored()
    {
        drop(m_count & 7);
        m_pos -= m_count >> 3;
        m_buffer = 0;
        m_count = 0;
        if (m_size - m_pos < 4)
            throw NotMine {};
        const qint64 length = m_in[m_pos] | (m_in[m_pos + 1] << 8);
        const qint64 complement = m_in[m_pos + 2] | (m_in[m_pos + 3] << 8);
        m_pos += 4;
        if (length != (~complement & 0xFFFF) || m_size - m_pos < length
            || m_outSize - m_at < length)
            throw NotMine {};
        std::memcpy(m_out + m_at, m_in + m_pos, size_t(length));
        m_at += length;
        m_pos += length;
    }

    void dynamicCodes()
    {
        const int literals = int(bits(5)) + 257;
        const int distances = int(bits(5)) + 1;
        const int lengthCodes = int(bits(4)) + 4;
        if (literals > 286 || distances > 30)
            throw NotMine {};
        std::array<short, 19> lengths {};
        for (int i = 0; i < lengthCodes; ++i)
            lengths[size_t(deflate::kCodeLengthOrder[size_t(i)])] = short(bits(3));
        if (!buildFastCode(m_lengthCode, lengths.data(), 19, false))
            throw NotMine {};
        std::array<short, 320> codeLengths {};
        for (int i = 0; i < literals + distances;) {
            refill();
            const int symbol = decode(m_lengthCode);
            if (symbol < 16) {
                codeLengths[size_t(i++)] = short(symbol);
                continue;
            }
            short repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (i == 0)
                    throw NotMine {};
                repeated = codeLengths[size_t(i - 1)];
                times = 3 + int(bits(2));
            } else if (symbol == 17) {
                times = 3 + int(bits(3));
            } else {
                times = 11 + int(bits(7));
            }
            if (i + times > literals + distances)
                throw NotMine {};
            while (times-- > 0)
                codeLengths[size_t(i++)] = repeated;
        }
        if (codeLengths[256] == 0)
            throw NotMine {};
        if (!buildFastCode(m_lengths, codeLengths.data(), literals, true)
            || !buildFastCode(m_distances, codeLengths.data() + literals, distances, true))
            throw NotMine {};
    }

    void copyMatch(qint64 distance, qint64 length)
    {
        char* to = m_out + m_at;
        const char* from = to - distance;
        m_at += length;
        if (distance == 1) {
            std::memset(to, *from, size_t(length));
        } else if (distance >= 16 && m_outSize - (to - m_out) >= length + 16) {
            // Whole blocks of 16, the last one past the match into bytes written later anyway.
            for (qint64 done = 0; done < length; done += 16)
                std::memcpy(to + done, from + done, 16);
        } else if (distance >= length) {
            std::memcpy(to, from, size_t(length));
        } else {
            // Overlapping: the repeated pattern doubles with every copy.
            while (length > 0) {
                const qint64 chunk = std::min<qint64>(length, to - from);
                std::memcpy(to, from, size_t(chunk));
                to += chunk;
                length -= chunk;
            }
        }
    }

    void codes(const FastCode& lengthCode, const FastCode& distanceCode)
    {
        for (;;) {
            refill();
            const int symbol = decode(lengthCode);
            if (symbol < 256) {
                if (m_at == m_outSize)
                    throw NotMine {};
                m_out[m_at++] = char(symbol);
                // Text is mostly literals: two more from the bits at hand before a refill.
                for (int more = 0; more < 2; ++more) {
                    const quint16 entry = lengthCode.table[m_buffer & kInflateTableMask];
                    const int len = entry & 15;
                    if (len == 0 || len > m_count || (entry >> 4) >= 256 || m_at == m_outSize)
                        break;
                    drop(len);
                    m_out[m_at++] = char(entry >> 4);
                }
                continue;
            }
            if (symbol == 256)
                return;
            const int lengthIndex = symbol - 257;
            if (lengthIndex >= 29)
                throw NotMine {};
            const qint64 length = deflate::kLengthBase[size_t(lengthIndex)]
                + bits(deflate::kLengthExtra[size_t(lengthIndex)]);
            refill();
            const int distanceSymbol = decode(distanceCode);
            if (distanceSymbol >= 30)
                throw NotMine {};
            const qint64 distance = deflate::kDistanceBase[size_t(distanceSymbol)]
                + bits(deflate::kDistanceExtra[size_t(distanceSymbol)]);
            if (distance > m_at || length > m_outSize - m_at)
                throw NotMine {};
            copyMatch(distance, length);
        }
    }

    const uchar* m_in;
    qsizetype m_size;
    qsizetype m_pos = 0;
    quint64 m_buffer = 0;
    int m_count = 0;
    char* m_out;
    qint64 m_outSize;
    qint64 m_at = 0;
    FastCode m_lengthCode;
    FastCode m_lengths;
    FastCode m_distances;
};

} // namespace

bool inflateRawExactly(QByteArrayView input, char* out, qint64 size)
{
    try {
        return FastInflater(input, out, size).run();
    } catch (const NotMine&) {
        return false;
    }
}

} // namespace pelican
