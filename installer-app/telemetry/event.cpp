/*
 * Turns an Options value, a Scope and an optional exception into the protocol's JSON event and the
 * envelope that carries it. eventContext builds the part shared by every report, which
 * CrashHandler stores with its closing brace removed, and errorEvent adds a timestamp, a level and
 * an exception to it. eventEnvelope then frames any such event for sending, and describeError with
 * demangle gives an exception a readable type name.
 */
#include "installer-app/telemetry/event.h"

#include <cxxabi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <typeinfo>

#include "platform/uuid.h"

namespace app::telemetry {

namespace {

std::string demangle(const char* name) {
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter; on a nonzero
    // status the mangled name is returned unchanged.
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                         &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

ErrorDescription describeError(std::exception_ptr error) {
    if (!error) {
        return {"unknown", "unknown error"};
    }
    try {
        // Rethrowing is the only way to reach the stored exception; both catch clauses return, so
        // nothing escapes to the caller.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return {demangle(typeid(e).name()), e.what()};
    } catch (...) {
        // Not derived from std::exception: the runtime still knows the thrown type's name.
        std::type_info* type = abi::__cxa_current_exception_type();
        return {type != nullptr ? demangle(type->name()) : "unknown", "unknown error"};
    }
}

std::string newEventId() {
    std::string id;
    // Keeps only the non-hyphen characters, lower-cased, giving the 32-digit form that
    // pendingCrashReports requires of an event_id.
    for (char c : platform::randomUuid()) {
        if (c != '-') {
            id += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return id;
}

std::string isoTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Worked through: a time 1500 ms after the epoch gives seconds 1 and 500 left over, so the
    // text is "1970-01-01T00:00:01.500Z"; gmtime_r converts in UTC.
    auto milliseconds = duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(milliseconds % 1000));
    return text;
}

nlohmann::json eventContext(const Options& options, const Scope& scope, const std::string& eventId) {
    nlohmann::json breadcrumbs = nlohmann::json::array();
    for (const Breadcrumb& crumb : scope.breadcrumbs()) {
        breadcrumbs.push_back({{"timestamp", isoTimestamp(crumb.timestamp)},
                               {"type", "default"},
                               {"level", levelName(crumb.level)},
                               {"category", crumb.category},
                               {"message", crumb.message}});
    }
    // Holds no timestamp or level: the crash handler appends those after the stored prefix, and
    // errorEvent adds them for a captured error.
    return {{"event_id", eventId},
            {"platform", "native"},
            {"release", options.releaseName},
            {"environment", options.environment},
            {"sdk", {{"name", clientName}, {"version", clientVersion}}},
            {"tags", scope.tags()},
            {"breadcrumbs", {{"values", std::move(breadcrumbs)}}}};
}

nlohmann::json errorEvent(const Options& options, const Scope& scope, std::exception_ptr error) {
    nlohmann::json event = eventContext(options, scope, newEventId());
    ErrorDescription description = describeError(error);
    event["timestamp"] = isoTimestamp(std::chrono::system_clock::now());
    event["level"] = levelName(Level::error);
    event["exception"] = {{"values",
                           {{{"type", description.type},
                             {"value", description.value},
                             {"mechanism", {{"type", "generic"}, {"handled", true}}}}}}};
    return event;
}

std::string eventEnvelope(const nlohmann::json& event) {
    // Invalid UTF-8 in a tag or message must not make the whole report fail: replace it.
    std::string payload = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // value() falls back to an empty id when the event has none. The item's length is
    // payload.size(), the byte count after invalid UTF-8 was replaced, so it matches the bytes
    // sent.
    nlohmann::json header = {{"event_id", event.value("event_id", "")},
                             {"sent_at", isoTimestamp(std::chrono::system_clock::now())}};
    nlohmann::json item = {{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
    return header.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n" + item.dump() + "\n" +
           payload + "\n";
}

}  // namespace app::telemetry
