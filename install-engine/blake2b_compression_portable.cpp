/*
 * Runs the BLAKE2b compression function over `count` consecutive 128-byte blocks, updating the
 * eight-word chaining state and the two-word byte counter in place. Each block is read as sixteen
 * little-endian words and mixed with the state, the IV and the counter over twelve rounds. The
 * result is then folded back into the state.
 */
#include <bit>
#include <cstring>

#include "install-engine/blake2b_compression.h"

namespace engine {

namespace {

// Copying through memcpy accepts an unaligned block pointer. On a big-endian host the bytes are
// swapped, so the word is always read as little-endian.
std::uint64_t loadLittleEndian(const std::uint8_t* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The mixing function G of RFC 7693.
inline void mix(std::uint64_t& a, std::uint64_t& b, std::uint64_t& c, std::uint64_t& d, std::uint64_t x,
                std::uint64_t y) {
    a = a + b + x;
    d = std::rotr(d ^ a, 32);
    c = c + d;
    b = std::rotr(b ^ c, 24);
    a = a + b + y;
    d = std::rotr(d ^ a, 16);
    c = c + d;
    b = std::rotr(b ^ c, 63);
}

}  // namespace

void blake2bCompressPortable(std::uint64_t* state, std::uint64_t* counter, const std::uint8_t* blocks,
                             std::size_t count, std::size_t length, bool last) {
    for (std::size_t block = 0; block < count; ++block, blocks += 128) {
        // The counter is a 128-bit byte count held in two words. When the low word wraps, it ends
        // below what was added, and that carries into the high word. For example, a low word of
        // 2^64−100 plus 128 gives 28, so the high word is incremented.
        counter[0] += length;
        if (counter[0] < length) {
            ++counter[1];
        }

        std::uint64_t m[16];
        for (int i = 0; i < 16; ++i) {
            m[i] = loadLittleEndian(blocks + 8 * i);
        }
        std::uint64_t v[16];
        for (int i = 0; i < 8; ++i) {
            v[i] = state[i];
            v[i + 8] = blake2bIv[i];
        }
        v[12] ^= counter[0];
        v[13] ^= counter[1];
        if (last) {
            // Inverting word 14 marks the final block, so the same bytes compress differently when
            // they end the message.
            v[14] = ~v[14];
        }

#pragma GCC unroll 12
        for (int round = 0; round < 12; ++round) {
            // The schedule has ten rows and is reused, so rounds 10 and 11 take rows 0 and 1
            // again.
            const std::uint8_t* s = blake2bSchedule[round % 10];
            mix(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
            mix(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
            mix(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
            mix(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
            mix(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
            mix(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
            mix(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
            mix(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
        }

        for (int i = 0; i < 8; ++i) {
            state[i] ^= v[i] ^ v[i + 8];
        }
    }
}

}  // namespace engine
