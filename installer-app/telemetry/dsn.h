// The address of a project on an error-reporting server (its DSN), in the form
// {scheme}://{public key}[:{secret}]@{host}{path}/{project id}.
//
// `parse` returns nullopt for any text that is not of that form (no user part, empty key, no
// host, no project id, a scheme other than http or https); it never throws except
// std::bad_alloc. A plain value, safe to copy between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace app::telemetry {

struct Dsn {
    std::string publicKey;
    std::optional<std::string> secretKey;
    std::string projectId;
    // {scheme}://{host}{path}/api/{project id}/envelope/
    std::string envelopeUrl;
    // The "X-Sentry-Auth" header's value for a client of the given name and version.
    std::string authHeader(std::string_view client) const;

    static std::optional<Dsn> parse(std::string_view text);
};

}  // namespace app::telemetry
