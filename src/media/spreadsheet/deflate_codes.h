#pragma once

#include <array>
#include <cstddef>

namespace pelican::deflate {

constexpr int kMaxCodeBits = 15;

/// Where the code length code's lengths go, in the order a dynamic block lists them.
inline constexpr std::array<int, 19> kCodeLengthOrder = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11,
    4, 12, 3, 13, 2, 14, 1, 15 };
inline constexpr std::array<short, 29> kLengthBase = { 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17,
    19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258 };
inline constexpr std::array<short, 29> kLengthExtra = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
    2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
inline constexpr std::array<int, 30> kDistanceBase = { 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49,
    65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385,
    24577 };
inline constexpr std::array<short, 30> kDistanceExtra = { 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5,
    5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13 };

/// The code lengths of the fixed codes: the 288 literal and length codes, then the 32 distance
/// codes (30 and 31 have codes but mean nothing: decoding them is malformed).
inline constexpr std::array<short, 320> kFixedCodeLengths = [] {
    std::array<short, 320> lengths {};
    for (std::size_t i = 0; i < 288; ++i)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    for (std::size_t i = 288; i < 320; ++i)
        lengths[i] = 5;
    return lengths;
}();

/// zlib's judgement of a code set given as its count of codes per length (length 0 not
/// counted): over-subscribed is malformed; incomplete is malformed unless `incompleteOk` and
/// the only code is one of length 1, or there are no codes at all.
inline bool codeSetOk(const std::array<short, kMaxCodeBits + 1>& count, bool incompleteOk)
{
    int max = kMaxCodeBits;
    while (max >= 1 && count[std::size_t(max)] == 0)
        --max;
    if (max == 0)
        return incompleteOk;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= count[std::size_t(len)];
        if (left < 0)
            return false;
    }
    return left == 0 || (incompleteOk && max == 1);
}

/// Reads the code lengths of a dynamic block's literal and distance sets with `reader`, which
/// offers `bits(n)`, `lengthCode(lengths)` (builds the code length code from its 19 lengths;
/// false when zlib would refuse them), `lengthSymbol()` (one symbol of that code) and `fail()`
/// (does not return). Fills `codeLengths` and tells the sizes of the two sets.
template <typename Reader>
void readCodeLengths(
    Reader& reader, std::array<short, 320>& codeLengths, int& literals, int& distances)
{
    literals = int(reader.bits(5)) + 257;
    distances = int(reader.bits(5)) + 1;
    const int lengthCodes = int(reader.bits(4)) + 4;
    if (literals > 286 || distances > 30)
        reader.fail();
    std::array<short, 19> lengths {};
    for (int i = 0; i < lengthCodes; ++i)
        lengths[std::size_t(kCodeLengthOrder[std::size_t(i)])] = short(reader.bits(3));
    // zlib reads a set of no codes at all as lengths of zero, each taking one bit; the literal
    // set then lacks its end code and the stream fails before any output.
    if (!reader.lengthCode(lengths))
        reader.fail();
    codeLengths.fill(0);
    for (int i = 0; i < literals + distances;) {
        const int symbol = reader.lengthSymbol();
        if (symbol < 16) {
            codeLengths[std::size_t(i++)] = short(symbol);
            continue;
        }
        short repeated = 0;
        int times = 0;
        if (symbol == 16) {
            if (i == 0)
                reader.fail();
            repeated = codeLengths[std::size_t(i - 1)];
            times = 3 + int(reader.bits(2));
        } else if (symbol == 17) {
            times = 3 + int(reader.bits(3));
        } else {
            times = 11 + int(reader.bits(7));
        }
        if (i + times > literals + distances)
            reader.fail();
        while (times-- > 0)
            codeLengths[std::size_t(i++)] = repeated;
    }
    if (codeLengths[256] == 0)
        reader.fail();
}

} // namespace pelican::deflate
