// Reports of fatal signals, written while the process dies and sent at its next start.
//
// While a CrashHandler lives, SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT run a handler that uses
// async-signal-safe calls only: it writes the event prepared last (see `prepare`) with the
// signal's name, number and time into "<id>.tmp" in the folder, renames it to "<id>.json" (so a
// report cut short is never taken for a whole one), puts back the handler that was there before
// and raises the signal again. At most one CrashHandler exists at a time; create and destroy it
// on one thread. `prepare` may be called from any thread.
//
// `pendingCrashReports` lists the reports earlier processes left in a folder, oldest first (by
// the time the file was last written). It deletes what is no whole report (leftover ".tmp" files,
// unreadable, oversized or malformed ones) and, beyond the newest `maxStoredCrashReports`, the
// oldest reports, so a folder whose reports are never delivered stays bounded. It never throws
// except std::bad_alloc. The caller removes a report once the server is done with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::telemetry {

class CrashHandler {
public:
    // Creates `folder` (owner-only) and installs the handlers; throws std::system_error when the
    // folder cannot be made.
    explicit CrashHandler(std::filesystem::path folder);
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;
    ~CrashHandler();

    // Makes `event` (an object with an "event_id") the report written on a crash; the handler
    // adds "level", "exception" and "timestamp" to it.
    void prepare(const nlohmann::json& event);

    struct Prepared;

private:
    std::filesystem::path folder_;
    std::mutex lock_;
    // Replaced reports that a crashing thread might still be reading; freed with the handler.
    std::vector<std::unique_ptr<Prepared>> retired_;
};

inline constexpr std::size_t maxStoredCrashReports = 10;

struct PendingCrashReport {
    std::filesystem::path file;
    nlohmann::json event;
};

std::vector<PendingCrashReport> pendingCrashReports(const std::filesystem::path& folder);

}  // namespace app::telemetry
