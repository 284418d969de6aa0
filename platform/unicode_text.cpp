#include "platform/unicode_text.h"

#include <utf8proc.h>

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
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(output, &std::free);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(output), static_cast<size_t>(length));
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

}  // namespace platform
