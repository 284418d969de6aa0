/*
 * Decodes the manifest JSON into three strings and derives the archive's address from them.
 * `decode` checks only that each key is present and is a string. `artifactURL` does the content
 * checks: non-empty version and signature, and a resolved https address that has a host.
 */
#include "install-engine/release_manifest.h"

#include <nlohmann/json.hpp>

#include "install-engine/installer_failure.h"

namespace engine {

ReleaseManifest::ReleaseManifest(std::string version, std::string url, std::string signature)
    : version_(std::move(version)), url_(std::move(url)), signature_(std::move(signature)) {}

ReleaseManifest ReleaseManifest::decode(std::string_view json) {
    nlohmann::json document = nlohmann::json::parse(json);
    // at() and get<std::string>() throw the library's out_of_range and type_error, in key order.
    auto version = document.at("version").get<std::string>();
    auto url = document.at("url").get<std::string>();
    auto signature = document.at("signature").get<std::string>();
    return ReleaseManifest(std::move(version), std::move(url), std::move(signature));
}

WebAddress ReleaseManifest::artifactURL(const WebAddress& manifestAddress) const {
    // One failure object serves every refusal below, so each rejected case carries the same
    // message.
    const InstallerFailure invalid("배포 정보가 올바르지 않습니다.");
    if (version_.empty() || signature_.empty()) {
        throw invalid;
    }
    // A relative "url" is resolved against `manifestAddress`; text that does not parse gives no
    // address and is refused like a wrong scheme.
    std::optional<WebAddress> address = WebAddress::parse(url_, manifestAddress);
    if (!address || address->scheme() != "https" || address->host().empty()) {
        throw invalid;
    }
    return *address;
}

}  // namespace engine
