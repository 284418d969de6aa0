/*
 * Walks the bytes once, copying ASCII and each complete well-formed sequence as is. It writes
 * U+FFFD for a bad lead byte or a sequence cut short, then resumes at the byte that broke it.
 */
#include "platform/lossy_utf8.h"

#include <cstdint>

namespace platform {

std::string decodeUtf8Lossy(std::string_view bytes) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[at]);
        if (lead < 0x80) {
            text += static_cast<char>(lead);
            ++at;
            continue;
        }
        // The range allowed for the first continuation byte narrows for some lead bytes: that
        // is what shuts out overlong forms, surrogates and values above U+10FFFF.
        int continuations = 0;
        // E0 needs A0–BF next, ruling out overlong forms below U+0800, and ED allows only 80–9F,
        // ruling out surrogates. F0 needs 90–BF and F4 at most 8F, bounding four-byte forms to
        // U+10000–U+10FFFF.
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuations = 1;
        } else if (lead == 0xE0) {
            continuations = 2;
            low = 0xA0;
        } else if (lead == 0xED) {
            continuations = 2;
            high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            continuations = 2;
        } else if (lead == 0xF0) {
            continuations = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuations = 3;
        } else if (lead == 0xF4) {
            continuations = 3;
            high = 0x8F;
        } else {
            // C0, C1, F5–FF and a stray continuation byte each become one replacement on their
            // own.
            text += kReplacement;
            ++at;
            continue;
        }
        size_t end = at + 1;
        int seen = 0;
        while (seen < continuations && end < bytes.size()) {
            const auto next = static_cast<uint8_t>(bytes[end]);
            if (next < low || next > high) {
                break;
            }
            // Only the first continuation byte has a narrowed range; later ones take any 80–BF.
            low = 0x80;
            high = 0xBF;
            ++end;
            ++seen;
        }
        if (seen == continuations) {
            text.append(bytes.substr(at, end - at));
        } else {
            text += kReplacement;
        }
        // The byte that broke a sequence is not consumed: E2 82 41 yields one U+FFFD, then 41 is
        // read afresh as "A".
        at = end;
    }
    return text;
}

}  // namespace platform
