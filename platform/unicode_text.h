// UTF-8 text as the platform's strings treat it.
//
// - `canonicallyEqual`: true when the two texts are canonically equivalent Unicode (equal after
//   NFC normalisation). Text that is not valid UTF-8 cannot be normalised and is compared byte
//   for byte instead.
// - `decodeUtf8Lossy`: the bytes as valid UTF-8, each ill-formed sequence replaced by one U+FFFD
//   per maximal subpart (the Unicode standard's recommended practice), so that a character cut in
//   two or a stray byte never becomes an error.
//
// Pure functions; safe from any thread; they throw only std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace platform {

bool canonicallyEqual(std::string_view a, std::string_view b);
std::string decodeUtf8Lossy(std::string_view bytes);

}  // namespace platform
