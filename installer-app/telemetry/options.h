// What a client is started with. A plain value.
//
// `dsn` names the project that receives the reports; an unusable DSN leaves the client inert.
// The feature switches exist so that callers state their choice explicitly: this client collects
// no personal data, traces nothing, watches no network requests, hangs or sessions, whatever they
// say. `enableCrashHandler` turns the fatal-signal reports on (the default); `cacheDirectoryPath`
// is where those reports wait for the next start (empty: the user's cache folder).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace app::telemetry {

struct Options {
    std::string dsn;
    std::string releaseName;
    std::string environment = "production";
    bool sendDefaultPii = false;
    bool enableAutoPerformanceTracing = true;
    bool enableNetworkTracking = true;
    bool enableCaptureFailedRequests = true;
    bool enableAppHangTracking = true;
    bool enableAutoSessionTracking = true;
    bool enableCrashHandler = true;
    std::filesystem::path cacheDirectoryPath;
    std::size_t maxBreadcrumbs = 100;
};

}  // namespace app::telemetry
