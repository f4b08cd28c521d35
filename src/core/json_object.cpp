/*
 * Hashes the keys of JSON objects with a keyed hash. The first call of `jsonKeyHash` draws a key
 * for the whole process, and later calls reuse it. `sipHash24` mixes the text into four words of
 * state, eight bytes at a time, then folds them into one result.
 */
#include "core/json_object.h"

#include <bit>
#include <chrono>
#include <cstring>
#include <random>

namespace pelican {
namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    // The word enters `v3` before the two rounds and `v0` after them; both steps are part of the
    // algorithm.
    void absorb(std::uint64_t word) noexcept
    {
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }
};

// Shifts make the result independent of the machine's byte order: bytes 01 02 give 0x0201. `count`
// must be at most 8; 0 gives 0.
std::uint64_t littleEndianWord(const unsigned char* bytes, std::size_t count) noexcept
{
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i)
        word |= std::uint64_t { bytes[i] } << (8 * i);
    return word;
}

struct SipKey {
    std::uint64_t k0, k1;
};

SipKey randomKey()
{
    // Nothing may escape: `jsonKeyHash` is `noexcept`, so an exception would end the process.
    try {
        std::random_device device;
        const auto word = [&] { return (std::uint64_t { device() } << 32) ^ device(); };
        return { word(), word() };
    } catch (...) {
        // No entropy source: the clock and the address layout are still not known in advance.
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        const auto here = reinterpret_cast<std::uintptr_t>(&now);
        return { sipHash24(now, here, "pelican"), sipHash24(here, now, "json") };
    }
}

} // namespace

std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept
{
    SipState s { k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
        k1 ^ 0x7465646279746573ULL };
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8)
        s.absorb(littleEndianWord(data + i, 8));
    // The last word holds the 0 to 7 leftover bytes and, in its top byte, the length modulo 256.
    // Ten bytes leave two here, under a top byte of 10.
    s.absorb(littleEndianWord(data + whole, size - whole) | (std::uint64_t { size & 0xff } << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t jsonKeyHash(std::string_view key) noexcept
{
    // Must not change while the process runs: a member stored under one key would not be found
    // under another. Initialisation of a local static is thread-safe.
    static const SipKey processKey = randomKey();
    return sipHash24(processKey.k0, processKey.k1, key);
}

} // namespace pelican
