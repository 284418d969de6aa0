// BLAKE2b compression with AVX2: the 16 working words are four rows of four, one row per 256-bit
// register, so that each half-round applies G to four columns (then four diagonals) at once.
//
// Every function here carries the "avx2" target itself, so the rest of the program stays free of
// AVX2 instructions and runs on any x86-64; blake2b.cpp calls in only after a CPU check.
#if defined(__x86_64__)

#include <immintrin.h>

#include "install-engine/blake2b_compression.h"

namespace engine {

namespace {

#define AVX2_INLINE [[gnu::target("avx2"), gnu::always_inline]] inline

AVX2_INLINE __m256i rotateRight32(__m256i x) { return _mm256_shuffle_epi32(x, 0xB1); }

AVX2_INLINE __m256i rotateRight24(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10,  //
                                           3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    return _mm256_shuffle_epi8(x, bytes);
}

AVX2_INLINE __m256i rotateRight16(__m256i x) {
    const __m256i bytes = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9,  //
                                           2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    return _mm256_shuffle_epi8(x, bytes);
}

// Rotating right by 63 is rotating left by 1. No byte shuffle can move single bits, so this one
// is a shift and an addition (x + x is x shifted left by one, on more execution ports than a shift).
AVX2_INLINE __m256i rotateRight63(__m256i x) {
    return _mm256_xor_si256(_mm256_srli_epi64(x, 63), _mm256_add_epi64(x, x));
}

// G of RFC 7693 on four columns (or diagonals) at once; x and y hold each one's two message words.
// The chain of dependent steps sets the speed, not the number of instructions: the message word
// is added to a first, while b is still being computed.
AVX2_INLINE void mix(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i x, __m256i y) {
    a = _mm256_add_epi64(_mm256_add_epi64(a, x), b);
    d = rotateRight32(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotateRight24(_mm256_xor_si256(b, c));
    a = _mm256_add_epi64(_mm256_add_epi64(a, y), b);
    d = rotateRight16(_mm256_xor_si256(d, a));
    c = _mm256_add_epi64(c, d);
    b = rotateRight63(_mm256_xor_si256(b, c));
}

// The message words reach the rounds through in-lane shuffles rather than 64-bit inserts: m[k]
// holds words 2k and 2k + 1 in both 128-bit halves, so one in-lane operation yields a wanted pair
// in each half and a blend joins two pairs. The schedule is fixed, so the choice of operation is
// made at compile time; no gather instruction is used, as gathers are slow on many CPUs.
template <int first, int second>
AVX2_INLINE __m256i wordPair(const __m256i (&m)[8]) {
    const __m256i& p = m[first / 2];
    const __m256i& q = m[second / 2];
    if constexpr (first / 2 == second / 2) {
        return first % 2 == 0 ? p : _mm256_shuffle_epi32(p, 0x4E);
    } else if constexpr (first % 2 == 0 && second % 2 == 0) {
        return _mm256_unpacklo_epi64(p, q);
    } else if constexpr (first % 2 == 1 && second % 2 == 1) {
        return _mm256_unpackhi_epi64(p, q);
    } else if constexpr (first % 2 == 0) {
        return _mm256_blend_epi32(p, q, 0xCC);
    } else {
        return _mm256_alignr_epi8(q, p, 8);
    }
}

// Words w0, w1, w2, w3 in lanes 0 to 3.
template <int w0, int w1, int w2, int w3>
AVX2_INLINE __m256i words(const __m256i (&m)[8]) {
    // Named first: without optimisation the blend is a macro, which would split the template
    // arguments at their commas.
    const __m256i low = wordPair<w0, w1>(m);
    const __m256i high = wordPair<w2, w3>(m);
    return _mm256_blend_epi32(low, high, 0xF0);
}

template <int round>
AVX2_INLINE void mixRound(__m256i& a, __m256i& b, __m256i& c, __m256i& d, const __m256i (&m)[8]) {
    constexpr const std::uint8_t* s = blake2bSchedule[round % 10];
    mix(a, b, c, d, words<s[0], s[2], s[4], s[6]>(m), words<s[1], s[3], s[5], s[7]>(m));
    // Line the diagonals up as columns. Row 1 stays put and rows 0, 2 and 3 move, because row 1
    // is the last one the half-round computes: moving it would put the permute's latency on the
    // chain that the next half-round waits for. Lane j then holds diagonal (j + 3) mod 4.
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(0, 3, 2, 1));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
    mix(a, b, c, d, words<s[14], s[8], s[10], s[12]>(m), words<s[15], s[9], s[11], s[13]>(m));
    a = _mm256_permute4x64_epi64(a, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 1, 0, 3));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(1, 0, 3, 2));
}

#undef AVX2_INLINE

}  // namespace

[[gnu::target("avx2")]] void blake2bCompressAvx2(std::uint64_t* state, std::uint64_t* counter,
                                                 const std::uint8_t* blocks, std::size_t count,
                                                 std::size_t length, bool last) {
    __m256i h0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state));
    __m256i h1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(state + 4));
    const __m256i iv0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blake2bIv));
    const __m256i iv1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(blake2bIv + 4));
    std::uint64_t low = counter[0];
    std::uint64_t high = counter[1];

    for (std::size_t block = 0; block < count; ++block, blocks += 128) {
        low += length;
        if (low < length) {
            ++high;
        }
        __m256i m[8];
        for (int k = 0; k < 8; ++k) {
            m[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * k)));
        }

        __m256i a = h0;
        __m256i b = h1;
        __m256i c = iv0;
        __m256i d = _mm256_xor_si256(
            iv1, _mm256_setr_epi64x(static_cast<long long>(low), static_cast<long long>(high), last ? -1 : 0, 0));

        mixRound<0>(a, b, c, d, m);
        mixRound<1>(a, b, c, d, m);
        mixRound<2>(a, b, c, d, m);
        mixRound<3>(a, b, c, d, m);
        mixRound<4>(a, b, c, d, m);
        mixRound<5>(a, b, c, d, m);
        mixRound<6>(a, b, c, d, m);
        mixRound<7>(a, b, c, d, m);
        mixRound<8>(a, b, c, d, m);
        mixRound<9>(a, b, c, d, m);
        mixRound<10>(a, b, c, d, m);
        mixRound<11>(a, b, c, d, m);

        h0 = _mm256_xor_si256(h0, _mm256_xor_si256(a, c));
        h1 = _mm256_xor_si256(h1, _mm256_xor_si256(b, d));
    }

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state), h0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(state + 4), h1);
    counter[0] = low;
    counter[1] = high;
}

}  // namespace engine

#endif
