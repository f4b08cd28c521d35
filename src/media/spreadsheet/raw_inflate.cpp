#include "media/spreadsheet/raw_inflate.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cstring>

namespace pelican {

namespace {

constexpr int kInflateMaxBits = 15;
// Codes up to this length are read in one table look-up; longer ones (rare by their nature) bit
// by bit.
constexpr int kInflateTableBits = 10;
constexpr quint32 kInflateTableMask = (1u << kInflateTableBits) - 1;

// A canonical Huffman code: a table of the short codes (symbol << 4 | length; length 0 sends the
// look-up to the bit by bit path) and the counts per length with the symbols in code order.
// Left unset until built: an archive of many small entries builds few of them.
struct FastCode {
    std::array<quint16, 1 << kInflateTableBits> table;
    std::array<short, kInflateMaxBits + 1> count;
    std::array<short, 320> symbol;
};

// zlib's judgement of a code set (as the counting walk makes it): over-subscribed is malformed;
// incomplete is malformed unless `incompleteOk` and the only code is one of length 1, or there
// are no codes at all.
bool buildFastCode(FastCode& code, const short* lengths, int n, bool incompleteOk)
{
    code.count.fill(0);
    for (int i = 0; i < n; ++i)
        ++code.count[size_t(lengths[i])];
    code.count[0] = 0;
    int max = kInflateMaxBits;
    while (max >= 1 && code.count[size_t(max)] == 0)
        --max;
    code.table.fill(0);
    if (max == 0)
        return incompleteOk;
    int left = 1;
    for (int len = 1; len <= kInflateMaxBits; ++len) {
        left <<= 1;
        left -= code.count[size_t(len)];
        if (left < 0)
            return false;
    }
    if (left > 0 && (!incompleteOk || max != 1))
        return false;
    std::array<short, kInflateMaxBits + 2> offsets {};
    std::array<int, kInflateMaxBits + 1> next {};
    int first = 0;
    for (int len = 1; len <= kInflateMaxBits; ++len) {
        first = (first + code.count[size_t(len - 1)]) << 1;
        next[size_t(len)] = first;
        if (len < kInflateMaxBits)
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
        for (int l = 1; l <= kInflateMaxBits; ++l) {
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
        static constexpr std::array<int, 19> order = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4,
            12, 3, 13, 2, 14, 1, 15 };
        const int literals = int(bits(5)) + 257;
        const int distances = int(bits(5)) + 1;
        const int lengthCodes = int(bits(4)) + 4;
        if (literals > 286 || distances > 30)
            throw NotMine {};
        std::array<short, 19> lengths {};
        for (int i = 0; i < lengthCodes; ++i)
            lengths[size_t(order[size_t(i)])] = short(bits(3));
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
        static constexpr std::array<short, 29> base = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17,
            19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
        static constexpr std::array<quint8, 29> extra = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,
            2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
        static constexpr std::array<int, 30> distanceBase = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25,
            33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145,
            8193, 12289, 16385, 24577 };
        static constexpr std::array<quint8, 30> distanceExtra = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3,
            4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };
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
            const qint64 length = base[size_t(lengthIndex)] + bits(extra[size_t(lengthIndex)]);
            refill();
            const int distanceSymbol = decode(distanceCode);
            if (distanceSymbol >= 30)
                throw NotMine {};
            const qint64 distance = distanceBase[size_t(distanceSymbol)]
                + bits(distanceExtra[size_t(distanceSymbol)]);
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
