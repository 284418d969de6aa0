/*
 * Fills a string eight bytes per xorshift step, advancing the caller's state so later calls
 * continue the sequence.
 */
#include "tests/support/noise.h"

namespace testsupport {

std::string noise(std::size_t size, std::uint64_t& state) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
            // Byte j takes bits 8j to 8j+7 of the state, so a short tail keeps only the low bytes.
            bytes[i + j] = static_cast<char>(state >> (8 * j));
        }
    }
    return bytes;
}

}  // namespace testsupport
