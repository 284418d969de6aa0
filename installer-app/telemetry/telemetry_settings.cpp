#include "installer-app/telemetry/telemetry_settings.h"

#include <utf8proc.h>

#include "installer-app/telemetry/dsn.h"

namespace app {

namespace {

std::optional<std::string> lookup(const std::map<std::string, std::string>& environment,
                                  const std::optional<platform::PropertyList>& bundleInfo,
                                  const std::string& variable, const std::string& key) {
    if (auto found = environment.find(variable); found != environment.end()) {
        return found->second;
    }
    if (bundleInfo) {
        return bundleInfo->string(key);
    }
    return std::nullopt;
}

// The Unicode white-space-and-newline set: the separators (Zs, Zl, Zp), tab, the line and page
// breaks U+000A to U+000D and NEXT LINE.
bool isBlank(utf8proc_int32_t c) {
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) {
        return true;
    }
    utf8proc_category_t category = utf8proc_category(c);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string trimmed(const std::string& text) {
    // Code points with their byte offsets; invalid UTF-8 ends the scan, so nothing past it is cut.
    std::size_t begin = 0;
    std::size_t end = 0;
    bool content = false;
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t c = 0;
        utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                                   static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (length <= 0) {
            if (!content) {
                begin = at;
            }
            end = text.size();
            content = true;
            break;
        }
        if (!isBlank(c)) {
            if (!content) {
                begin = at;
                content = true;
            }
            end = at + static_cast<std::size_t>(length);
        }
        at += static_cast<std::size_t>(length);
    }
    return content ? text.substr(begin, end - begin) : std::string();
}

}  // namespace

TelemetrySettings::TelemetrySettings(const std::map<std::string, std::string>& environment,
                                     const std::optional<platform::PropertyList>& bundleInfo) {
    std::string dsn = trimmed(lookup(environment, bundleInfo, "SENTRY_DSN", "SentryDSN").value_or(""));
    // The client's own rule, so that telemetry is on exactly when the client can send.
    if (telemetry::Dsn::parse(dsn)) {
        dsn_ = dsn;
    }
    std::string version = bundleInfo ? bundleInfo->string("CFBundleShortVersionString").value_or("unknown") : "unknown";
    release_ = lookup(environment, bundleInfo, "SENTRY_RELEASE", "SentryRelease")
                   .value_or("quillmere-darwin-installer@" + version);
    environment_ = lookup(environment, bundleInfo, "SENTRY_ENVIRONMENT", "SentryEnvironment").value_or("production");
}

}  // namespace app
