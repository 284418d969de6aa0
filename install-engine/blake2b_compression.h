// The BLAKE2b compression function F of RFC 7693, in the forms this machine can run.
//
// `Blake2b` owns the buffering and calls one of these through a function pointer chosen once per
// process by `selectedBlake2bCompression()`: the AVX2 form when the CPU has AVX2, else the portable
// one. Every form gives the same result for the same input; tests call each form they can run.
// The functions keep no state of their own and are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {

// Compresses `count` consecutive 128-byte blocks read from `blocks` into `state` (8 words).
// Before each block, `length` is added to the 128-bit `counter` (low word first, the carry going
// into the high word): 128 for inner blocks, the message's bytes in it for the last block, whose
// unused tail the caller has filled with zeros. `last` marks the final block of the message and
// is only passed with `count` 1.
using Blake2bCompression = void (*)(std::uint64_t* state, std::uint64_t* counter,
                                    const std::uint8_t* blocks, std::size_t count,
                                    std::size_t length, bool last);

void blake2bCompressPortable(std::uint64_t* state, std::uint64_t* counter, const std::uint8_t* blocks,
                             std::size_t count, std::size_t length, bool last);
#if defined(__x86_64__)
// Needs AVX2: call it only when __builtin_cpu_supports("avx2") holds.
void blake2bCompressAvx2(std::uint64_t* state, std::uint64_t* counter, const std::uint8_t* blocks,
                         std::size_t count, std::size_t length, bool last);
#endif

// The fastest form this CPU runs, chosen on the first call.
Blake2bCompression selectedBlake2bCompression();

// The initialisation words and the message schedule (sigma) of RFC 7693.
inline constexpr std::uint64_t blake2bIv[8] = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

inline constexpr std::uint8_t blake2bSchedule[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

}  // namespace engine
