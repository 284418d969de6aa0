// BLAKE2b-512 throughput of engine::Blake2b against libsodium's crypto_generichash (64-byte
// digest, no key) over the same 1 GiB buffer, fed in 65,536-byte chunks. The two alternate, so
// that frequency changes and neighbours weigh on both alike; each reports its median.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/timing.h"
#include "install-engine/blake2b.h"

using bench::median;
using bench::seconds;

namespace {

// 2^30 is a whole multiple of chunkSize (2^16), so both loops below take exactly 16,384 full
// chunks and never pass a length that runs beyond the buffer's end.
constexpr std::size_t totalSize = std::size_t{1} << 30;
constexpr std::size_t chunkSize = 65536;
// An odd count, so median() returns the single middle time rather than the mean of two.
constexpr int runs = 7;

}  // namespace

int main() {
    // randombytes_buf below needs the library started first, so a failure here ends the run before
    // any buffer is made.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "blake2b: libsodium failed to start\n");
        return 1;
    }
    std::vector<std::uint8_t> data(totalSize);
    randombytes_buf(data.data(), data.size());

    std::uint8_t ours[64];
    std::uint8_t theirs[64];
    std::vector<double> ourTimes;
    std::vector<double> peerTimes;
    for (int run = 0; run < runs; ++run) {
        ourTimes.push_back(seconds([&] {
            engine::Blake2b hasher;
            for (std::size_t offset = 0; offset < data.size(); offset += chunkSize) {
                hasher.update({data.data() + offset, chunkSize});
            }
            const auto digest = hasher.finalize();
            std::memcpy(ours, digest.data(), sizeof ours);
        }));
        peerTimes.push_back(seconds([&] {
            crypto_generichash_state state;
            crypto_generichash_init(&state, nullptr, 0, sizeof theirs);
            for (std::size_t offset = 0; offset < data.size(); offset += chunkSize) {
                crypto_generichash_update(&state, data.data() + offset, chunkSize);
            }
            crypto_generichash_final(&state, theirs, sizeof theirs);
        }));
        // Both sides hashed the same bytes in the same run, so a mismatch means engine::Blake2b is
        // wrong and its time means nothing.
        if (std::memcmp(ours, theirs, sizeof ours) != 0) {
            std::fprintf(stderr, "blake2b: the digests differ\n");
            return 1;
        }
    }

    // Equals 1.0 for the 1 GiB buffer, so each throughput is simply one over the median seconds.
    const double gib = static_cast<double>(totalSize) / (1 << 30);
    const double ourThroughput = gib / median(ourTimes);
    const double peerThroughput = gib / median(peerTimes);
    // Peer over ours: a ratio above 1 means libsodium is faster.
    std::printf("blake2b: ratio %.3f (ours %.3f GiB/s, peer libsodium crypto_generichash %.3f GiB/s)\n",
                peerThroughput / ourThroughput, ourThroughput, peerThroughput);
    return 0;
}
