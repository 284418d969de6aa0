// An absolute web address, parsed and resolved with libcurl's URL API.
//
// `parse(text)` accepts only an absolute address that writes its authority ("scheme://host…",
// then the rest libcurl accepts); `parse(reference, base)` resolves a reference against an
// absolute base by the rules for relative references (RFC 3986), so a file name, a "/path" or a
// "//host/path" take what they lack from the base. The empty text is no address, and neither is
// one whose written authority is missing or empty ("https:/host", "https:///path", "///path"),
// nor a text holding a NUL.
// Both return nothing instead of throwing when the text does not parse.
//
// `scheme()` is the scheme exactly as the text wrote it ("HTTPS" stays upper-case), so callers can
// compare it as written; `text()` is libcurl's normalised form, which is what goes on the wire.
// A plain immutable value, copied freely between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

class WebAddress {
public:
    static std::optional<WebAddress> parse(std::string_view text);
    static std::optional<WebAddress> parse(std::string_view reference, const WebAddress& base);

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // The host name or address; empty when the address has none.
    const std::string& host() const { return host_; }

    friend bool operator==(const WebAddress&, const WebAddress&) = default;

private:
    WebAddress() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
};

}  // namespace engine
