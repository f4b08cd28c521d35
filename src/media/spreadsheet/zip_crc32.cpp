/*
 * Splits a buffer between two CRC engines that must give the same result as zlib alone. `zipCrc32`
 * folds the largest 16-byte multiple in `foldCrc` when there are at least 64 bytes and `canFold`
 * agrees, then lets zlib continue over the tail of up to 15 bytes. Shorter buffers, other
 * processors and other compilers go through zlib for the whole length.
 */
#include "media/spreadsheet/zip_crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PELICAN_CRC_FOLD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace pelican {

namespace {

quint32 zlibCrc(quint32 crc, const char* data, qint64 size)
{
    // `crc32_z` takes a `size_t` length, so a buffer above 4 GiB is not cut to 32 bits.
    return quint32(crc32_z(crc, reinterpret_cast<const Bytef*>(data), z_size_t(size)));
}

#ifdef PELICAN_CRC_FOLD

__m128i loadBlock(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Multiplies the low halves together and the high halves together, so each `k` holds a pair of
// constants whose order matters.
__attribute__((target("pclmul,sse4.1"))) __m128i foldInto(__m128i x, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The CRC register (not inverted) after `size` bytes, a multiple of 16 and at least 64: four
// lanes folded 64 bytes at a time, folded into one, then reduced (Barrett) to 32 bits.
__attribute__((target("pclmul,sse4.1"))) quint32 foldCrc(quint32 crc, const char* p, qint64 size)
{
    const __m128i fold4 = _mm_set_epi64x(0x00000001c6e41596LL, 0x0000000154442bd4LL);
    const __m128i fold1 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
    const __m128i fold32 = _mm_set_epi64x(0, 0x0000000163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x00000001f7011641LL, 0x00000001db710641LL);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    // XORing the register into the first four bytes carries the starting CRC into the fold.
    __m128i x1 = _mm_xor_si128(loadBlock(p), _mm_cvtsi32_si128(int(crc)));
    __m128i x2 = loadBlock(p + 16);
    __m128i x3 = loadBlock(p + 32);
    __m128i x4 = loadBlock(p + 48);
    p += 64;
    size -= 64;
    for (; size >= 64; p += 64, size -= 64) {
        x1 = foldInto(x1, fold4, loadBlock(p));
        x2 = foldInto(x2, fold4, loadBlock(p + 16));
        x3 = foldInto(x3, fold4, loadBlock(p + 32));
        x4 = foldInto(x4, fold4, loadBlock(p + 48));
    }
    x1 = foldInto(x1, fold1, x2);
    x1 = foldInto(x1, fold1, x3);
    x1 = foldInto(x1, fold1, x4);
    // Fewer than 64 bytes are left here, so at most three blocks.
    for (; size >= 16; p += 16, size -= 16)
        x1 = foldInto(x1, fold1, loadBlock(p));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(fold1, x1, 0x01));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), fold32, 0x00);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), t);
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return quint32(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

// Asked of the processor itself: `__builtin_cpu_supports` links the compiler's feature probe,
// which runs as a library initialiser at every start.
bool canFold()
{
    static const bool yes = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0
            && (ecx & bit_SSE4_1) != 0;
    }();
    return yes;
}

#endif

} // namespace

quint32 zipCrc32(const char* data, qint64 size)
{
#ifdef PELICAN_CRC_FOLD
    if (size >= 64 && canFold()) {
        // For 100 bytes `body` is 96: 64 load the lanes, two blocks of 16 follow, and zlib takes
        // the last 4.
        const qint64 body = size & ~qint64(15);
        const quint32 crc = foldCrc(0xFFFFFFFFu, data, body);
        // zlib expects the finished, inverted CRC, while `foldCrc` returns the bare register.
        return zlibCrc(~crc, data + body, size - body);
    }
#endif
    return zlibCrc(0, data, size);
}

} // namespace pelican
