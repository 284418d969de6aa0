#include "platform/system_version.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <string_view>

#include "platform/property_list.h"
#include "platform/system_root.h"

namespace platform {

std::string SystemVersion::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

SystemVersion parseSystemVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    size_t at = 0;
    for (int& part : parts) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') {
            break;
        }
        long long value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            // Saturate rather than wrap: an absurd version must not turn into a small one.
            value = std::min<long long>(INT_MAX, value * 10 + (text[at] - '0'));
        }
        part = static_cast<int>(value);
        // Skip whatever trails the digits up to the next separator.
        while (at < text.size() && text[at] != '.') {
            ++at;
        }
        if (at < text.size()) {
            ++at;
        }
    }
    return {parts[0], parts[1], parts[2]};
}

SystemVersion systemVersion() {
    std::optional<std::string> version;
    try {
        version = PropertyList::read(systemPath("/System/Library/CoreServices/SystemVersion.plist"))
                      .string("ProductVersion");
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A system without a readable version file reports 0.0.0, as the triple of an unknown
        // system would read.
    }
    return version ? parseSystemVersion(*version) : SystemVersion{};
}

}  // namespace platform
