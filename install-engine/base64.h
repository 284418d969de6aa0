// Strict RFC 4648 base64 decoding: the standard alphabet in groups of four, "=" only as the
// padding of the last group, nothing skipped (no whitespace, no line breaks, no URL-safe letters).
// Bits left over under the padding must be zero, so that every byte string has exactly one
// accepted spelling. The empty text decodes to nothing.
//
// Returns nullopt for any text that breaks these rules. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace engine {

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace engine
