// The running system's version: "ProductVersion" of
// <system root>/System/Library/CoreServices/SystemVersion.plist as a major.minor.patch triple.
//
// Missing parts count as 0 ("14.5" is 14.5.0), parts after the third are ignored, and each part is
// the number its leading digits spell (parsing stops at the first part that has none). When the
// file is missing or unreadable, is no property list, or holds no ProductVersion string, the
// version is 0.0.0, so that every minimum-version check fails closed. Never throws (but
// std::bad_alloc); reads the file on every call; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform {

struct SystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    // The three parts as decimal integers joined by ".", always three ("14.5.0").
    std::string text() const;

    friend bool operator==(const SystemVersion&, const SystemVersion&) = default;
};

SystemVersion systemVersion();
// The triple of a version text, by the rules above.
SystemVersion parseSystemVersion(std::string_view text);

}  // namespace platform
