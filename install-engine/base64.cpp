/*
 * Decodes base64 text four characters at a time into 24-bit groups, trims the last group by its
 * padding, and returns nullopt for any malformed input.
 */
#include "install-engine/base64.h"

namespace engine {

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // Padding is counted only from the last two characters; a '=' anywhere else fails later as
        // a non-alphabet digit.
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        const std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < digits; ++i) {
            const int value = base64Value(text[group + i]);
            if (value < 0) {
                return std::nullopt;
            }
            bits = bits << 6 | static_cast<std::uint32_t>(value);
        }
        // Left-aligns a short group in 24 bits: "QQ==" gives 16 and 16, so 0x410000.
        bits <<= 6 * (4 - digits);
        const std::size_t produced = digits - 1;
        // The low 24 minus 8·produced bits lie under the padding and must be zero; for a full
        // group the mask is 0.
        if ((bits & (0xFFFFFFu >> (8 * produced))) != 0) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < produced; ++i) {
            // Bytes are taken from the top with shifts of 16, 8 and 0, so "QQ==" yields 0x41.
            bytes.push_back(static_cast<std::uint8_t>(bits >> (16 - 8 * i)));
        }
    }
    return bytes;
}

}  // namespace engine
