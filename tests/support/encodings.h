// Encodings that tests produce in memory: gzip members and binary property lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// One gzip member holding `bytes`, compressed at `level` (1 fast … 9 best).
std::string gzip(std::string_view bytes, int level = 9);
// The binary form of an XML property list.
std::string toBinaryPlist(std::string_view xml);

}  // namespace testsupport
