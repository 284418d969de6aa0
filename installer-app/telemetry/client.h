// A client of the error-reporting ingestion protocol: scope (tags and breadcrumbs), error
// capture, crash reports and delivery on a background thread.
//
// The constructor resolves the DSN (see Dsn); with an unusable one the client stays inert and
// every call does nothing. With a usable one it starts the delivery thread, sends the crash
// reports earlier processes left behind (see CrashHandler; each stays on disk until the server
// took it or refused it for good, see Transport) and, when enabled, installs the crash handler.
// No member throws anything but std::bad_alloc and nothing reports a delivery failure: whether a
// report arrives is the client's own affair. Members are safe from any thread; destruction stops
// delivery at once and drops what was not sent yet.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "installer-app/telemetry/crash_handler.h"
#include "installer-app/telemetry/dsn.h"
#include "installer-app/telemetry/options.h"
#include "installer-app/telemetry/scope.h"
#include "installer-app/telemetry/transport.h"

namespace app::telemetry {

class Client {
public:
    explicit Client(Options options);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    // True when the DSN was usable and reports are sent.
    bool isEnabled() const { return transport_ != nullptr; }
    const Options& options() const { return options_; }

    // Runs `configure` at once with the scope; what it sets stays for every later report.
    void configureScope(const std::function<void(Scope&)>& configure);
    void addBreadcrumb(Breadcrumb breadcrumb);
    void captureError(std::exception_ptr error);
    // Blocks until the queued reports were handed over or `timeout` passed.
    void flush(std::chrono::milliseconds timeout);
    // Aborts delivery for good: what is queued is dropped, later reports are not sent.
    void stopDelivery();

    // The folder of crash reports for `options`: one per DSN under the cache folder, so that a
    // report goes to the project it was made for.
    static std::filesystem::path crashFolder(const Options& options);

private:
    // Refreshes the report that the crash handler writes; call with the lock held.
    void prepareCrashReport();

    Options options_;
    std::mutex lock_;
    Scope scope_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<CrashHandler> crashHandler_;
};

}  // namespace app::telemetry
