#include "install-engine/blake2b.h"

#include <algorithm>
#include <cstring>

namespace engine {

Blake2bCompression selectedBlake2bCompression() {
#if defined(__x86_64__)
    static const Blake2bCompression chosen =
        __builtin_cpu_supports("avx2") ? blake2bCompressAvx2 : blake2bCompressPortable;
    return chosen;
#else
    return blake2bCompressPortable;
#endif
}

Blake2b::Blake2b() : Blake2b(selectedBlake2bCompression()) {}

Blake2b::Blake2b(Blake2bCompression compression) : compression_(compression) {
    std::copy(std::begin(blake2bIv), std::end(blake2bIv), state_.begin());
    // The parameter block of an unkeyed 64-byte digest: digest length 64, key length 0, fan-out 1,
    // depth 1; the rest of it is zero.
    state_[0] ^= 0x01010040;
}

void Blake2b::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* input = bytes.data();
    std::size_t remaining = bytes.size();
    while (remaining > 0) {
        // A full buffer is compressed only now that more input follows: the message's last block
        // must stay behind for finalize(), which marks it final.
        if (bufferLength_ == blockSize) {
            compression_(state_.data(), counter_.data(), buffer_.data(), 1, blockSize, false);
            bufferLength_ = 0;
        }
        if (bufferLength_ == 0 && remaining > blockSize) {
            // Every whole block but the one that may end the input, straight from the caller.
            const std::size_t blocks = (remaining - 1) / blockSize;
            compression_(state_.data(), counter_.data(), input, blocks, blockSize, false);
            input += blocks * blockSize;
            remaining -= blocks * blockSize;
            continue;
        }
        const std::size_t taken = std::min(remaining, blockSize - bufferLength_);
        std::memcpy(buffer_.data() + bufferLength_, input, taken);
        bufferLength_ += taken;
        input += taken;
        remaining -= taken;
    }
}

Blake2b::Digest Blake2b::finalize() const {
    std::array<std::uint64_t, 8> state = state_;
    std::array<std::uint64_t, 2> counter = counter_;
    std::array<std::uint8_t, blockSize> block{};
    std::memcpy(block.data(), buffer_.data(), bufferLength_);
    compression_(state.data(), counter.data(), block.data(), 1, bufferLength_, true);

    Digest digest;
    for (std::size_t i = 0; i < state.size(); ++i) {
        for (std::size_t byte = 0; byte < 8; ++byte) {
            digest[8 * i + byte] = static_cast<std::uint8_t>(state[i] >> (8 * byte));
        }
    }
    return digest;
}

}  // namespace engine
