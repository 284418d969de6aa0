// Reports in the ingestion protocol's form: the event JSON and the envelope that carries it.
//
// Pure functions over values, safe from any thread. `describeError` names an exception by its
// dynamic type and description without ever rethrowing it to the caller.
#pragma once

#include <chrono>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "installer-app/telemetry/options.h"
#include "installer-app/telemetry/scope.h"

namespace app::telemetry {

// The name and version this client reports as, in events and in the auth header.
inline constexpr const char* clientName = "zephrane-telemetry";
inline constexpr const char* clientVersion = "1.0.0";

struct ErrorDescription {
    std::string type;
    std::string value;
};

ErrorDescription describeError(std::exception_ptr error);

// 32 lower-case hexadecimal digits of a fresh random UUID.
std::string newEventId();
// ISO 8601 in UTC with milliseconds: "2026-12-12T13:16:18.123Z".
std::string isoTimestamp(std::chrono::system_clock::time_point time);

// The parts of an event that do not depend on what happened: id, platform, release, environment,
// SDK, tags and breadcrumbs (oldest first).
nlohmann::json eventContext(const Options& options, const Scope& scope, const std::string& eventId);
// A complete error event for `error`, at level error, stamped now.
nlohmann::json errorEvent(const Options& options, const Scope& scope, std::exception_ptr error);

// The envelope holding one event: a header line, an item header with the payload's length, the
// payload and a final line break.
std::string eventEnvelope(const nlohmann::json& event);

}  // namespace app::telemetry
