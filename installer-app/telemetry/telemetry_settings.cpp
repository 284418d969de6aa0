#include "installer-app/telemetry/telemetry_settings.h"

#include <curl/curl.h>
#include <utf8proc.h>

#include <memory>
#include <string_view>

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

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

bool hasPart(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    bool present = curl_url_get(url, which, &value, 0) == CURLUE_OK && value != nullptr && *value != '\0';
    curl_free(value);
    return present;
}

// A usable reporting address: an https URL with a host, a non-empty user part (the public key)
// and a path, be it only "/".
bool passesDsnRule(const std::string& text) {
    static constexpr std::string_view prefix = "https://";
    // The scheme is compared as written: "HTTPS" is not "https". A NUL (a property-list string
    // may hold one) would end the text early for the URL library, which would judge another one.
    if (text.compare(0, prefix.size(), prefix) != 0 || text.find('\0') != std::string::npos) {
        return false;
    }
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    // The URL library puts "/" in place of a missing path; look at the text itself instead.
    std::size_t authorityEnd = text.find_first_of("/?#", prefix.size());
    bool hasPath = authorityEnd != std::string::npos && text[authorityEnd] == '/';
    return hasPath && hasPart(url.get(), CURLUPART_HOST) && hasPart(url.get(), CURLUPART_USER);
}

}  // namespace

TelemetrySettings::TelemetrySettings(const std::map<std::string, std::string>& environment,
                                     const std::optional<platform::PropertyList>& bundleInfo) {
    std::string dsn = trimmed(lookup(environment, bundleInfo, "SENTRY_DSN", "SentryDSN").value_or(""));
    if (passesDsnRule(dsn)) {
        dsn_ = dsn;
    }
    std::string version = bundleInfo ? bundleInfo->string("CFBundleShortVersionString").value_or("unknown") : "unknown";
    release_ = lookup(environment, bundleInfo, "SENTRY_RELEASE", "SentryRelease")
                   .value_or("quillmere-darwin-installer@" + version);
    environment_ = lookup(environment, bundleInfo, "SENTRY_ENVIRONMENT", "SentryEnvironment").value_or("production");
}

}  // namespace app
