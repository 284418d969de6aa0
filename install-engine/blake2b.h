// BLAKE2b-512 (RFC 7693: 64-byte digest, no key) over a stream of bytes fed in pieces.
//
// A `Blake2b` is a plain value: copy it to fork a digest. `update` absorbs bytes in runs of any
// length; `finalize` returns the digest of everything fed so far and leaves the hasher unchanged,
// so feeding may go on afterwards. Full blocks inside a run are compressed straight from the
// caller's bytes; only a partial block is copied into the hasher's own 128-byte buffer, and the
// last block of the input is always kept there for `finalize`, which compresses it as the final
// block. Nothing here throws or allocates. One hasher is not to be shared between threads without
// a lock; separate hashers are independent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "install-engine/blake2b_compression.h"

namespace engine {

class Blake2b {
public:
    static constexpr std::size_t blockSize = 128;
    static constexpr std::size_t digestSize = 64;
    using Digest = std::array<std::uint8_t, digestSize>;

    // A hasher with nothing fed, using the fastest compression this CPU runs.
    Blake2b();
    // The same with a given compression function (tests use it to check each one).
    explicit Blake2b(Blake2bCompression compression);

    void update(std::span<const std::uint8_t> bytes);
    Digest finalize() const;

private:
    std::array<std::uint64_t, 8> state_;
    std::array<std::uint8_t, blockSize> buffer_{};
    std::size_t bufferLength_ = 0;
    std::array<std::uint64_t, 2> counter_{};  // Bytes compressed so far: low word, high word.
    Blake2bCompression compression_;
};

}  // namespace engine
