/*
 * Checks the Blake2b hasher, which runs on a pluggable compression function, against libsodium's
 * generic hash and two published digests. runnableCompressions lists the portable compression,
 * plus the AVX2 one when an x86-64 CPU reports support for it, and every test loops over that
 * list. ourDigest feeds a message in several split patterns, so that buffering across 128-byte
 * block edges is exercised. The last test calls the compressions directly to compare how the
 * counter carries. libsodium is initialised once per suite, before any digest is taken.
 */
#include "install-engine/blake2b.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

#include "install-engine/blake2b_compression.h"

using engine::Blake2b;

namespace {

struct Compression {
    const char* name;
    engine::Blake2bCompression function;
};

// Every compression this CPU can run, the portable one always among them.
std::vector<Compression> runnableCompressions() {
    // The portable compression is listed unconditionally, so every test runs at least once, even
    // on other architectures.
    std::vector<Compression> compressions{{"portable", engine::blake2bCompressPortable}};
#if defined(__x86_64__)
    // This is a runtime check, so an x86-64 build skips AVX2 on CPUs without it instead of
    // faulting.
    if (__builtin_cpu_supports("avx2")) {
        compressions.push_back({"avx2", engine::blake2bCompressAvx2});
    }
#endif
    return compressions;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        // The high nibble comes first, giving two lowercase hex characters per byte.
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string libsodiumDigest(std::span<const std::uint8_t> message) {
    std::uint8_t digest[64];
    // A 64-byte output with no key is the unkeyed digest the hasher's finalize is compared with.
    EXPECT_EQ(crypto_generichash(digest, sizeof digest, message.data(), message.size(), nullptr, 0), 0);
    return hex(digest);
}

// A message whose bytes differ from block to block, so that a block read from the wrong place or
// in the wrong order changes the digest.
std::vector<std::uint8_t> patternedMessage(std::size_t length) {
    std::vector<std::uint8_t> message(length);
    // Each byte comes from a linear congruential step, which takes the top byte because the low
    // bits of such a generator repeat with short periods.
    std::uint32_t x = 0x9e3779b9;
    for (auto& byte : message) {
        x = x * 1664525 + 1013904223;
        byte = static_cast<std::uint8_t>(x >> 24);
    }
    return message;
}

enum class Feeding { whole, byteByByte, split127And1And128, chunks65536 };

const char* nameOf(Feeding feeding) {
    switch (feeding) {
        case Feeding::whole: return "whole";
        case Feeding::byteByByte: return "a byte at a time";
        case Feeding::split127And1And128: return "127 + 1 + 128 + rest";
        case Feeding::chunks65536: return "65,536-byte chunks";
    }
    return "?";
}

std::string ourDigest(engine::Blake2bCompression compression, std::span<const std::uint8_t> message,
                      Feeding feeding) {
    Blake2b hasher(compression);
    switch (feeding) {
        case Feeding::whole:
            hasher.update(message);
            break;
        case Feeding::byteByByte:
            for (std::size_t i = 0; i < message.size(); ++i) {
                hasher.update(message.subspan(i, 1));
            }
            break;
        case Feeding::split127And1And128: {
            std::size_t offset = 0;
            // The last piece is the whole size, clamped to what is left, so it takes the rest. For
            // 200 bytes the pieces are 127, 1, 72 and 0.
            for (std::size_t piece : {std::size_t{127}, std::size_t{1}, std::size_t{128}, message.size()}) {
                const std::size_t taken = std::min(piece, message.size() - offset);
                hasher.update(message.subspan(offset, taken));
                offset += taken;
            }
            break;
        }
        case Feeding::chunks65536:
            // Chunks of 65,536 bytes meet the lengths 65535 to 131072 exactly at and around their
            // edges.
            for (std::size_t offset = 0; offset < message.size(); offset += 65536) {
                hasher.update(message.subspan(offset, std::min<std::size_t>(65536, message.size() - offset)));
            }
            break;
    }
    return hex(hasher.finalize());
}

class Blake2bTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

}  // namespace

TEST_F(Blake2bTest, GivesTheDigestsOfRfc7693) {
    const struct {
        std::string_view message;
        const char* digest;
    } cases[] = {
        {"abc",
         "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
         "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
        {"",
         "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
         "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
    };
    for (const Compression& compression : runnableCompressions()) {
        for (const auto& c : cases) {
            Blake2b hasher(compression.function);
            hasher.update(bytesOf(c.message));
            EXPECT_EQ(hex(hasher.finalize()), c.digest) << compression.name << " \"" << c.message << '"';
        }
    }
    // A default-constructed hasher picks the compression for this CPU; it is checked only on the
    // empty message.
    EXPECT_EQ(hex(Blake2b().finalize()), cases[1].digest) << "the compression chosen for this CPU";
}

TEST_F(Blake2bTest, AgreesWithLibsodiumForEveryLengthAndFeeding) {
    std::vector<std::size_t> lengths;
    // Lengths 0 to 1024 cover every position within the first eight 128-byte blocks; lengths
    // around 65,536 are added after them.
    for (std::size_t length = 0; length <= 1024; ++length) {
        lengths.push_back(length);
    }
    lengths.insert(lengths.end(), {65535, 65536, 65537, 131072});
    // Each message is a prefix of one patterned buffer, so shorter and longer messages share their
    // leading bytes.
    const std::vector<std::uint8_t> longest = patternedMessage(lengths.back());

    for (const Compression& compression : runnableCompressions()) {
        for (std::size_t length : lengths) {
            const auto message = std::span(longest).first(length);
            const std::string expected = libsodiumDigest(message);
            for (Feeding feeding : {Feeding::whole, Feeding::byteByByte, Feeding::split127And1And128,
                                    Feeding::chunks65536}) {
                // ASSERT stops at the first mismatch, which keeps a broken compression from
                // flooding the output over thousands of cases.
                ASSERT_EQ(ourDigest(compression.function, message, feeding), expected)
                    << compression.name << ", " << length << " bytes fed " << nameOf(feeding);
            }
        }
    }
}

TEST_F(Blake2bTest, FinalizeLeavesTheHasherUnchanged) {
    const std::vector<std::uint8_t> message = patternedMessage(300);
    for (const Compression& compression : runnableCompressions()) {
        // 256 bytes fill the buffer exactly: finalize must not compress it as an inner block.
        for (std::size_t head : {std::size_t{0}, std::size_t{100}, std::size_t{128}, std::size_t{256}}) {
            Blake2b hasher(compression.function);
            hasher.update(std::span(message).first(head));
            const auto first = hasher.finalize();
            // The same digest twice in a row shows that finalize did not alter the running state.
            EXPECT_EQ(hasher.finalize(), first) << compression.name << ", after " << head << " bytes";
            EXPECT_EQ(hex(first), libsodiumDigest(std::span(message).first(head))) << compression.name;

            // Feeding on after finalize must give the digest of all 300 bytes, as if finalize had
            // not been called.
            hasher.update(std::span(message).subspan(head));
            EXPECT_EQ(hex(hasher.finalize()), libsodiumDigest(message))
                << compression.name << ", feeding on after finalize at " << head << " bytes";
        }
    }
}

// The counter's carry into its high word needs 2^64 bytes of input to reach through the hasher,
// so the compressions are compared with each other on counters placed just below the carry.
TEST_F(Blake2bTest, CompressionsAgreeWhereTheCounterCarries) {
    const std::vector<std::uint8_t> blocks = patternedMessage(3 * 128);
    // All bits are set, the largest 64-bit value, so small additions wrap the low word.
    const std::uint64_t top = ~std::uint64_t{0};
    const struct {
        std::uint64_t low;
        std::size_t count;
        std::size_t length;
        bool last;
    } cases[] = {
        {top - 127, 1, 128, false},  // The low word wraps to exactly 0.
        {top - 200, 3, 128, false},  // The carry comes with the second of three blocks.
        {top - 50, 1, 77, true},     // A short final block carries.
    };
    for (const Compression& compression : runnableCompressions()) {
        for (const auto& c : cases) {
            std::uint64_t expectedState[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            // The high word starts at 41, so a correct carry leaves 42 in every case listed.
            std::uint64_t expectedCounter[2] = {c.low, 41};
            engine::blake2bCompressPortable(expectedState, expectedCounter, blocks.data(), c.count, c.length, c.last);
            std::uint64_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            std::uint64_t counter[2] = {c.low, 41};
            compression.function(state, counter, blocks.data(), c.count, c.length, c.last);

            // Unsigned arithmetic wraps, so the expected low word is simply low plus the bytes
            // added; for example, (2^64 - 1 - 127) + 128 gives 0.
            EXPECT_EQ(counter[0], c.low + c.count * c.length) << compression.name << ", low word " << c.low;
            EXPECT_EQ(counter[1], 42u) << compression.name << ", low word " << c.low;
            // The portable compression is the reference, so for it this comparison is with itself;
            // the two counter checks still bind it.
            EXPECT_EQ(std::vector(state, state + 8), std::vector(expectedState, expectedState + 8))
                << compression.name << ", low word " << c.low;
        }
    }
}
