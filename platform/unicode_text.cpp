#include "platform/unicode_text.h"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace platform {

namespace {

std::optional<std::string> nfc(std::string_view text) {
    utf8proc_uint8_t* normalised = nullptr;
    utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                           static_cast<utf8proc_ssize_t>(text.size()), &normalised,
                                           static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0) {
        return std::nullopt;
    }
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(normalised, &std::free);
    return std::string(reinterpret_cast<const char*>(normalised), static_cast<size_t>(length));
}

// Length of the well-formed UTF-8 sequence that `lead` begins (0 for a byte that begins none),
// and the range its second byte must lie in (Unicode, table 3-7).
struct Lead {
    int length;
    uint8_t low;
    uint8_t high;
};

Lead leadOf(uint8_t byte) {
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    std::optional<std::string> left = nfc(a);
    std::optional<std::string> right = nfc(b);
    return left && right && *left == *right;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        Lead lead = leadOf(static_cast<uint8_t>(bytes[i]));
        if (lead.length == 1) {
            text += bytes[i++];
            continue;
        }
        // Consume the longest prefix of a well-formed sequence; if it stops short, that prefix
        // (at least the lead byte) is one maximal subpart and becomes one U+FFFD.
        size_t end = i + 1;
        if (lead.length > 1) {
            auto in = [&](size_t at, uint8_t low, uint8_t high) {
                return at < bytes.size() && static_cast<uint8_t>(bytes[at]) >= low &&
                       static_cast<uint8_t>(bytes[at]) <= high;
            };
            if (in(end, lead.low, lead.high)) {
                ++end;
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

}  // namespace platform
