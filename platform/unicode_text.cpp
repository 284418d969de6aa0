/*
 * Normalizes, compares, classifies, decodes and escapes UTF-8 text with utf8proc and one
 * hand-written decoder. `mapped` runs utf8proc_map for normalization and folding; each comparison
 * maps both sides the same way and compares the resulting bytes, and any mapping failure makes it
 * false. `scalars` and `escapeControls` walk the text with utf8proc_iterate. `decodeUtf8Lossy`
 * instead uses the `leadOf` table of well-formed lead bytes to find maximal subparts itself.
 * Nothing is shared between calls.
 */
#include "platform/unicode_text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace platform {

namespace {

// utf8proc_map with an explicit length, so that an embedded NUL is a scalar like any other
// rather than the end of the text.
std::optional<std::string> mapped(std::string_view text, int options) {
    utf8proc_uint8_t* output = nullptr;
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                           static_cast<utf8proc_ssize_t>(text.size()), &output,
                                           static_cast<utf8proc_option_t>(options));
    // utf8proc_map allocates the output itself; owning it before the length check frees it on the
    // error path too.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    // A negative length is a utf8proc error code, such as one for invalid UTF-8.
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(output), static_cast<size_t>(length));
}

// Length of the well-formed UTF-8 sequence that `lead` begins (0 for a byte that begins none),
// and the range its second byte must lie in (Unicode, table 3-7).
struct Lead {
    // Length 0 marks a byte that can never begin a sequence: continuation bytes 80–BF, C0, C1 and
    // F5–FF.
    int length;
    uint8_t low;
    uint8_t high;
};

Lead leadOf(uint8_t byte) {
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    // E0 must be followed by A0 or more, so that no three-byte sequence encodes what two bytes
    // could.
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

}  // namespace

std::optional<std::string> composed(std::string_view text) {
    return mapped(text, UTF8PROC_STABLE | UTF8PROC_COMPOSE);
}

std::optional<std::u32string> scalars(std::string_view text) {
    std::u32string result;
    result.reserve(text.size());
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t scalar = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &scalar);
        // Any ill-formed sequence fails the whole text instead of being skipped or replaced.
        if (used <= 0 || scalar < 0) {
            return std::nullopt;
        }
        result.push_back(static_cast<char32_t>(scalar));
        bytes += used;
        remaining -= used;
    }
    return result;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Identical bytes need no normalization, but they still count as equal only when they are
    // valid UTF-8.
    if (a == b) {
        return scalars(a).has_value();
    }
    auto left = composed(a);
    auto right = composed(b);
    return left && right && *left == *right;
}

bool equalIgnoringCaseAndDiacritics(std::string_view a, std::string_view b) {
    // Folding case while decomposing, then dropping the marks, leaves the base letters only.
    constexpr int folding = UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK;
    auto left = mapped(a, folding);
    auto right = mapped(b, folding);
    return left && right && *left == *right;
}

bool isLetterMarkOrNumber(char32_t scalar) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(scalar))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

bool isControlOrFormat(char32_t scalar) {
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(scalar));
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        // For bytes E2 82 41, E2 expects three bytes; 82 is in its range but 41 is not, so E2 82
        // become one U+FFFD and 41 is then copied as "A".
        Lead lead = leadOf(static_cast<uint8_t>(bytes[i]));
        if (lead.length == 1) {
            text += bytes[i++];
            continue;
        }
        // Consume the longest prefix of a well-formed sequence; if it stops short, that prefix
        // (at least the lead byte) is one maximal subpart and becomes one U+FFFD.
        size_t end = i + 1;
        // A lead of length 0 skips this and leaves end at i + 1, so that single byte becomes one
        // U+FFFD.
        if (lead.length > 1) {
            auto in = [&](size_t at, uint8_t low, uint8_t high) {
                return at < bytes.size() && static_cast<uint8_t>(bytes[at]) >= low &&
                       static_cast<uint8_t>(bytes[at]) <= high;
            };
            if (in(end, lead.low, lead.high)) {
                ++end;
                // Bytes after the second need only be continuation bytes; the lead's narrower
                // range applied to the second alone.
                while (end < i + static_cast<size_t>(lead.length) && in(end, 0x80, 0xBF)) {
                    ++end;
                }
            }
        }
        if (end == i + static_cast<size_t>(lead.length)) {
            text.append(bytes.substr(i, end - i));
        } else {
            text += kReplacement;
        }
        i = end;
    }
    return text;
}

std::string escapeControls(std::string_view text, std::u32string_view kept) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Writes `value` as exactly `digits` uppercase hex digits, most significant first: 0x85 with
    // four digits gives "0085".
    auto hex = [](std::string& out, std::uint32_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            out += kDigits[(value >> shift) & 0xF];
        }
    };
    std::string result;
    result.reserve(text.size());
    auto bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t scalar = 0;
        utf8proc_ssize_t used = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
        // The bad byte is escaped alone and the walk resumes at the next byte, so E2 82 41 becomes
        // "\xE2\x82A".
        if (used <= 0 || scalar < 0) {
            result += "\\x";
            hex(result, static_cast<uint8_t>(text[at]), 2);
            ++at;
            continue;
        }
        auto category = utf8proc_category(scalar);
        // Controls listed in `kept` stay raw; U+2028 and U+2029 are escaped whatever `kept` holds.
        bool escaped = (category == UTF8PROC_CATEGORY_CC && kept.find(static_cast<char32_t>(scalar)) == kept.npos) ||
                       category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
        if (!escaped) {
            result.append(text.substr(at, static_cast<size_t>(used)));
        } else if (scalar < 0x80) {
            result += "\\x";
            hex(result, static_cast<std::uint32_t>(scalar), 2);
        } else {
            result += "\\u";
            hex(result, static_cast<std::uint32_t>(scalar), 4);
        }
        at += static_cast<size_t>(used);
    }
    return result;
}

}  // namespace platform
