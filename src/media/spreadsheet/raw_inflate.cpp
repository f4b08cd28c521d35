/*
 * Inflates a raw DEFLATE stream into a buffer whose size is known beforehand. `run` loops over the
 * blocks and sends them to `stored` or `codes`; the bit buffer, the input position and the output
 * position are members, so a block starts where the last one ended. `codes` works on local copies
 * of them and must write these back before it calls a member function or returns. Whatever does
 * not fit throws `NotMine`, which `inflateRawExactly` turns into false.
 */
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
    // Symbol 65 with an 8-bit code is held as 65 * 16 + 8 = 1048. Symbols go up to 287, so an
    // entry fits 16 bits.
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
    // Unused symbols have length 0; counted, they would shift the first codes worked out below.
    code.count[0] = 0;
    code.table.fill(0);
    if (!deflate::codeSetOk(code.count, incompleteOk))
        return false;
    std::array<short, kMaxCodeBits + 2> offsets {};
    std::array<int, kMaxCodeBits + 1> next {};
    int first = 0;
    // The first code of a length follows from the codes before it, doubled: lengths 1, 2, 2 give 0
    // for length 1 and (0 + 1) << 1 = 2 for length 2, so the codes are 0, 10 and 11.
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
        // Its table entry stays 0, which sends `decode` to the counts.
        if (len > kInflateTableBits)
            continue;
        // Streams carry codes most significant bit first: the table is indexed reversed.
        quint32 reversed = 0;
        // For length 3, code 110 becomes 011: the first bit of the code ends up lowest, where the
        // next bit read sits.
        for (int b = 0; b < len; ++b)
            reversed |= quint32((value >> b) & 1) << (len - 1 - b);
        // Whatever bits follow the code in the buffer, the look-up must find it, so a 3-bit code
        // reversed to 3 fills 3, 11, 19 and so on up to 1019.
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
        // The longest fixed code has 9 bits, so all of them fit the table.
        buildFastCode(lengths, deflate::kFixedCodeLengths.data(), 288, false);
        buildFastCode(distances, deflate::kFixedCodeLengths.data() + 288, 32, false);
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
        // Too much output is refused while decoding; too little shows only here.
        return m_at == m_outSize;
    }

private:
    // Whole bytes only, so that a stored block can give back what was read ahead.
    void refill()
    {
        // Takes in as many whole bytes as fit: with 13 bits held, (63 - 13) >> 3 = 6 bytes are
        // added and 13 | 56 = 61 bits are held. The top 3 bits of the buffer then already show
        // part of the next byte; a later refill ORs the same bits onto them, which changes
        // nothing.
        if (m_size - m_pos >= 8) {
            m_buffer |= qFromLittleEndian<quint64>(m_in + m_pos) << m_count;
            m_pos += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        // Near the end of the input a read of 8 bytes would pass its end.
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
        // The index may include bits beyond `m_count`, so an entry counts only when its whole
        // length is really held.
        const quint16 entry = code.table[m_buffer & kInflateTableMask];
        const int len = entry & 15;
        if (len != 0 && len <= m_count) {
            drop(len);
            return entry >> 4;
        }
        // Nothing has been dropped yet, so the code is read again from its first bit.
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
        // Only whole bytes were loaded, so `m_count & 7` is the rest of the byte begun. With 61
        // bits held, 5 are padding and the other 56 are 7 bytes that go back to the input.
        drop(m_count & 7);
        m_pos -= m_count >> 3;
        // Must be cleared, for `refill` ORs new bytes into it.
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
        std::array<short, 320> codeLengths;
        int literals = 0;
        int distances = 0;
        deflate::readCodeLengths(*this, codeLengths, literals, distances);
        if (!buildFastCode(m_lengths, codeLengths.data(), literals, true)
            || !buildFastCode(m_distances, codeLengths.data() + literals, distances, true))
            throw NotMine {};
    }

    // What `deflate::readCodeLengths` reads with.
    template <typename Reader>
    friend void deflate::readCodeLengths(Reader&, std::array<short, 320>&, int&, int&);
    [[noreturn]] void fail() { throw NotMine {}; }
    bool lengthCode(const std::array<short, 19>& lengths)
    {
        return buildFastCode(m_lengthCode, lengths.data(), 19, false);
    }
    int lengthSymbol()
    {
        // The table look-up in `decode` does not load bits itself.
        refill();
        return decode(m_lengthCode);
    }

    // The caller has checked that `distance` bytes lie before `to` and that `length` fits in
    // `room`, the output left from `to` on.
    static void copyMatch(char* to, qint64 distance, qint64 length, qint64 room)
    {
        const char* from = to - distance;
        // At a distance of 16 or more a block does not overlap its source. A match of 20 copies 32
        // bytes, 12 too many, hence the demand for spare room.
        if (distance >= 16 && room >= length + 16) {
            // Whole blocks, the last one past the match into bytes written later anyway.
            for (qint64 done = 0; done < length; done += 16)
                std::memcpy(to + done, from + done, 16);
        } else if (distance >= 8 && room >= length + 8) {
            for (qint64 done = 0; done < length; done += 8)
                std::memcpy(to + done, from + done, 8);
        } else if (distance == 1) {
            std::memset(to, *from, size_t(length));
        } else if (length <= 32) {
            // Short and overlapping: byte by byte, which repeats the pattern as it goes.
            for (qint64 i = 0; i < length; ++i)
                to[i] = from[i];
        } else if (distance >= length) {
            std::memcpy(to, from, size_t(length));
        } else {
            // Overlapping: the repeated pattern doubles with every copy.
            while (length > 0) {
                // `from` stays put while `to` moves on: distance 3 and length 40 copy 3, 6, 12 and
                // then 19 bytes.
                const qint64 chunk = std::min<qint64>(length, to - from);
                std::memcpy(to, from, size_t(chunk));
                to += chunk;
                length -= chunk;
            }
        }
    }

    // The reading state lives in locals here: the output is written through a char pointer,
    // which may alias anything, and members would be reloaded after every byte.
    void codes(const FastCode& lengthCode, const FastCode& distanceCode)
    {
        quint64 buffer = m_buffer;
        int count = m_count;
        qsizetype pos = m_pos;
        qint64 at = m_at;
        char* const out = m_out;
        const qint64 outSize = m_outSize;
        const uchar* const in = m_in;
        const qsizetype size = m_size;
        // Must run before a member function reads on, and `load` after it. `load` leaves `at` out
        // because `refill`, `bits` and `decode` do not move the output.
        const auto save = [&] {
            m_buffer = buffer;
            m_count = count;
            m_pos = pos;
            m_at = at;
        };
        const auto load = [&] {
            buffer = m_buffer;
            count = m_count;
            pos = m_pos;
        };
        const auto refillHere = [&] {
            if (size - pos >= 8) {
                buffer |= qFromLittleEndian<quint64>(in + pos) << count;
                pos += (63 - count) >> 3;
                count |= 56;
            } else {
                save();
                refill();
                load();
            }
        };
        const auto take = [&](int n) {
            if (count < n) {
                save();
                const quint32 value = bits(n);
                load();
                return value;
            }
            const quint32 value = quint32(buffer & ((quint64(1) << n) - 1));
            buffer >>= n;
            count -= n;
            return value;
        };
        const auto symbolOf = [&](const FastCode& code) {
            const quint16 entry = code.table[buffer & kInflateTableMask];
            const int len = entry & 15;
            if (len != 0 && len <= count) {
                buffer >>= len;
                count -= len;
                return int(entry >> 4);
            }
            save();
            const int symbol = decode(code);
            load();
            return symbol;
        };
        for (;;) {
            refillHere();
            const int symbol = symbolOf(lengthCode);
            if (symbol < 256) {
                if (at == outSize)
                    throw NotMine {};
                out[at++] = char(symbol);
                // Text is mostly literals: two more from the bits at hand before a refill.
                for (int more = 0; more < 2; ++more) {
                    // Only a look until all conditions hold: a match, an end code, a long code or
                    // a full output leaves the bits in place for the next round.
                    const quint16 entry = lengthCode.table[buffer & kInflateTableMask];
                    const int len = entry & 15;
                    if (len == 0 || len > count || (entry >> 4) >= 256 || at == outSize)
                        break;
                    buffer >>= len;
                    count -= len;
                    out[at++] = char(entry >> 4);
                }
                continue;
            }
            if (symbol == 256) {
                // The next block header is read from the members.
                save();
                return;
            }
            const int lengthIndex = symbol - 257;
            if (lengthIndex >= 29)
                throw NotMine {};
            const qint64 length = deflate::kLengthBase[size_t(lengthIndex)]
                + take(deflate::kLengthExtra[size_t(lengthIndex)]);
            refillHere();
            const int distanceSymbol = symbolOf(distanceCode);
            if (distanceSymbol >= 30)
                throw NotMine {};
            const qint64 distance = deflate::kDistanceBase[size_t(distanceSymbol)]
                + take(deflate::kDistanceExtra[size_t(distanceSymbol)]);
            // Keeps both ends of the copy inside `out`: the source may not start before its first
            // byte, nor the match run past its last.
            if (distance > at || length > outSize - at)
                throw NotMine {};
            copyMatch(out + at, distance, length, outSize - at);
            at += length;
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
        // `out` may hold part of the output by now.
        return false;
    }
}

} // namespace pelican
