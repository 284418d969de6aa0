// The release manifest: the small JSON document the update server publishes at the configured
// manifest address, naming the release's version, where its archive lies and the archive's
// detached signature (base64).
//
// `decode` reads a JSON object holding the strings "version", "url" and "signature", in that
// order, ignoring other keys; text that is not JSON, a missing key or a value that is not a string
// throws nlohmann::json's own error, the first failure in that order. `artifactURL` turns "url"
// into the absolute https address of the archive, resolved against the manifest's own address.
// A plain immutable value, passed between threads freely.
#pragma once

#include <string>
#include <string_view>

#include "install-engine/web_address.h"

namespace engine {

class ReleaseManifest {
public:
    ReleaseManifest(std::string version, std::string url, std::string signature);

    static ReleaseManifest decode(std::string_view json);

    const std::string& version() const { return version_; }
    const std::string& url() const { return url_; }
    const std::string& signature() const { return signature_; }

    // The archive's absolute address. Throws InstallerFailure "배포 정보가 올바르지 않습니다."
    // when "version" or "signature" is empty, or "url" does not resolve to an address whose
    // scheme is exactly "https" and which has a host.
    WebAddress artifactURL(const WebAddress& manifestAddress) const;

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;

private:
    std::string version_;
    std::string url_;
    std::string signature_;
};

}  // namespace engine
