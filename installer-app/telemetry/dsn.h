// The address of a project on an error-reporting server (its DSN), in the form
// https://{public key}[:{secret}]@{host}{path}/{project id}, a "/" after the project id allowed.
//
// `parse` is the client's rule for a usable DSN. The settings keep a looser rule of their own (an
// https address with a host, a user part and a path), so a DSN they accept may still be one that
// `parse` refuses, such as one without a project id; the client then stays inert. `parse` returns
// nullopt for any text that is not of the form above: a scheme other than "https" as written, no
// host, no user part or an empty public key, no project id, a NUL anywhere. It never throws except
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
    // https://{host}{path}/api/{project id}/envelope/
    std::string envelopeUrl;
    // The "X-Sentry-Auth" header's value for a client of the given name and version.
    std::string authHeader(std::string_view client) const;

    static std::optional<Dsn> parse(std::string_view text);
};

}  // namespace app::telemetry
