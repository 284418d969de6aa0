// Encodings that tests produce in memory: gzip members and binary property lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One gzip member holding `bytes`, compressed at `level` (1 fast … 9 best).
std::string gzip(std::string_view bytes, int level = 9);
// The binary form of an XML property list.
std::string toBinaryPlist(std::string_view xml);
// A binary property list whose top level is a dictionary of string keys and string values, each
// written byte for byte with its length, so that a NUL inside stays part of it (XML cannot say
// that, and the property-list library ends such strings early). A text with a byte of 0x80 or
// more is written as UTF-16 (it must then be valid UTF-8), any other as ASCII, the way the
// platform's own writer chooses.
std::string binaryPlistOfStrings(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace testsupport
