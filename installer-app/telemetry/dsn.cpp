#include "installer-app/telemetry/dsn.h"

#include <curl/curl.h>

#include <memory>

namespace app::telemetry {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) {
        return std::nullopt;
    }
    std::string result(value);
    curl_free(value);
    return result;
}

}  // namespace

std::optional<Dsn> Dsn::parse(std::string_view text) {
    // The scheme is compared as written: the URL library would report "HTTPS" as "https".
    static constexpr std::string_view scheme = "https://";
    // A NUL would end the text early for the URL library, which would then judge another address.
    if (text.substr(0, scheme.size()) != scheme || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    Url url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    std::optional<std::string> user = part(url.get(), CURLUPART_USER);
    std::optional<std::string> host = part(url.get(), CURLUPART_HOST);
    std::optional<std::string> path = part(url.get(), CURLUPART_PATH);
    if (!user || user->empty() || !host || host->empty() || !path) {
        return std::nullopt;
    }

    Dsn dsn;
    dsn.publicKey = *user;
    dsn.secretKey = part(url.get(), CURLUPART_PASSWORD);
    // The project id is the last segment of the path, one "/" after it allowed; what comes before
    // it is the server's prefix. A missing path reads as "/", which names no project.
    std::string projectPath = *path;
    if (projectPath.size() > 1 && projectPath.back() == '/') {
        projectPath.pop_back();
    }
    std::string::size_type slash = projectPath.rfind('/');
    dsn.projectId = projectPath.substr(slash + 1);
    if (dsn.projectId.empty()) {
        return std::nullopt;
    }
    std::string prefix = projectPath.substr(0, slash);
    std::optional<std::string> port = part(url.get(), CURLUPART_PORT);
    dsn.envelopeUrl = "https://" + *host + (port ? ":" + *port : "") + prefix + "/api/" + dsn.projectId + "/envelope/";
    return dsn;
}

std::string Dsn::authHeader(std::string_view client) const {
    std::string header = "Sentry sentry_version=7, sentry_client=" + std::string(client) + ", sentry_key=" + publicKey;
    if (secretKey && !secretKey->empty()) {
        header += ", sentry_secret=" + *secretKey;
    }
    return header;
}

}  // namespace app::telemetry
