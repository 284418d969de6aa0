#include "install-engine/web_address.h"

#include <curl/curl.h>

#include <memory>

namespace engine {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

struct CurlStringDeleter {
    void operator()(char* text) const { curl_free(text); }
};

std::string part(CURLU* handle, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return {};
    }
    std::unique_ptr<char, CurlStringDeleter> owned(raw);
    return owned.get();
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The scheme the reference writes itself (RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
// before the first ":"), or nothing for a relative reference. libcurl lower-cases the scheme it
// hands back, so the text as written is taken from here.
std::optional<std::string> writtenScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) {
        return std::nullopt;
    }
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == ':') {
            return std::string(text.substr(0, i));
        }
        bool schemeCharacter = isAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!schemeCharacter) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Whether the text after a scheme's ":" (or a whole "//…" reference) writes an authority with
// something in it. libcurl reads a host into texts that write none: "https:/host/x",
// "https:///host/x" and "///host/x" all come back naming "host", where by the rules for
// references (RFC 3986) the first names no host and the others an empty one.
bool writesAuthority(std::string_view afterScheme) {
    return afterScheme.starts_with("//") && afterScheme.size() > 2 &&
           std::string_view("/?#").find(afterScheme[2]) == std::string_view::npos;
}

// libcurl takes C strings: a NUL inside the text would silently cut it short, and the address
// parsed would be another than the one written.
bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    std::optional<std::string> scheme = writtenScheme(text);
    if (holdsNul(text)) {
        return std::nullopt;
    }
    if (!scheme || !writesAuthority(text.substr(scheme->size() + 1))) {
        return std::nullopt;
    }
    UrlHandle handle(curl_url());
    std::string copy(text);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    WebAddress address;
    address.text_ = part(handle.get(), CURLUPART_URL);
    address.scheme_ = std::move(*scheme);
    address.host_ = part(handle.get(), CURLUPART_HOST);
    return address;
}

std::optional<WebAddress> WebAddress::parse(std::string_view reference, const WebAddress& base) {
    if (reference.empty() || holdsNul(reference)) {
        return std::nullopt;
    }
    const std::optional<std::string> scheme = writtenScheme(reference);
    if (scheme ? !writesAuthority(reference.substr(scheme->size() + 1))
               : reference.starts_with("//") && !writesAuthority(reference)) {
        return std::nullopt;
    }
    UrlHandle handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    // With a URL already in the handle, libcurl resolves the new text against it. A reference that
    // is only a fragment is the exception: libcurl resolves "#part" against the base's folder,
    // where it keeps the base's whole path and query and replaces only the fragment.
    std::string copy(reference);
    if (reference.front() == '#') {
        copy = base.text_.substr(0, base.text_.find('#')) + copy;
    }
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    WebAddress address;
    address.text_ = part(handle.get(), CURLUPART_URL);
    address.scheme_ = scheme.value_or(base.scheme_);
    address.host_ = part(handle.get(), CURLUPART_HOST);
    return address;
}

}  // namespace engine
