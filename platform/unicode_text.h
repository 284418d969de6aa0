// Unicode text as the installer compares it: UTF-8 strings whose canonically equivalent forms
// (precomposed and decomposed) count as equal, inspected scalar by scalar.
//
// Every function takes UTF-8 and treats text that is not valid UTF-8 (stray bytes, encoded
// surrogates) as failing: `composed` and `scalars` return nullopt, the comparisons return false.
// `decodeUtf8Lossy` is the exception: it turns any bytes into valid UTF-8.
// Stateless and safe to call from any thread; nothing throws except std::bad_alloc.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The canonically composed form (NFC) of `text`.
std::optional<std::string> composed(std::string_view text);
// The Unicode scalars (code points) of `text`.
std::optional<std::u32string> scalars(std::string_view text);

// Exact, case-sensitive equality up to canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whole-string equality ignoring case (full case folding, no locale) and diacritics (every mark
// dropped after canonical decomposition): "PENDREL.app" and "Péndrel.app" equal "Pendrel.app".
bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b);

// General categories L (letters), M (marks) and N (numbers).
bool isLetterMarkOrNumber(char32_t scalar);
// General categories Cc (controls) and Cf (format characters such as U+200B).
bool isControlOrFormat(char32_t scalar);

// The bytes as valid UTF-8, each ill-formed sequence replaced by one U+FFFD per maximal subpart
// (the Unicode standard's recommended practice), so that a character cut in two or a stray byte
// never becomes an error.
std::string decodeUtf8Lossy(std::string_view bytes);

// `text` with nothing left in it that could end a line or hide in one: every control character
// (general category Cc: C0, DEL, C1) except those in `kept`, and the line and paragraph separators
// U+2028 and U+2029, become escapes ("\x0A" below U+0080, "\u0085" from there on), and every byte
// that begins no well-formed UTF-8 sequence becomes "\xNN" (always 80 or more). The result is
// valid UTF-8; everything else is kept as it is.
std::string escapeControls(std::string_view text, std::u32string_view kept = {});

}  // namespace platform
