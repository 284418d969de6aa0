// Text from bytes that ought to be UTF-8 but need not be, such as paths the kernel reports.
//
// `decodeUtf8Lossy` keeps every well-formed sequence and replaces each maximal ill-formed part
// (a stray continuation byte, a truncated or overlong sequence, a surrogate, a value above
// U+10FFFF) by one U+FFFD, the substitution Unicode recommends. Never throws except for memory.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace platform
