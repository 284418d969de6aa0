#include "installer-app/telemetry/installer_telemetry.h"

#include <curl/curl.h>
#include <unistd.h>

#include <map>

#include "install-engine/cancellation.h"
#include "install-engine/curl_error.h"
#include "installer-app/telemetry/sdk.h"
#include "installer-app/telemetry/telemetry_settings.h"
#include "platform/property_list.h"
#include "platform/uuid.h"

extern char** environ;

namespace app::InstallerTelemetry {

namespace {

// Touched on the main thread only.
bool started = false;
bool enabled = false;
std::optional<std::string> lastPhase;

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text(*entry);
        std::string::size_type equals = text.find('=');
        if (equals != std::string::npos) {
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    return variables;
}

std::optional<platform::PropertyList> bundleInfo(const std::optional<platform::MainBundle>& bundle) {
    if (!bundle) {
        return std::nullopt;
    }
    try {
        return platform::PropertyList::read(bundle->infoPlist());
    } catch (const std::exception&) {
        // An unreadable or malformed list counts as none: every value takes its default.
        return std::nullopt;
    }
}

bool isCancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const engine::CancellationError&) {
        return true;
    } catch (const engine::CurlError& failure) {
        // The HTTP library's code for a transfer that its owner aborted.
        return failure.code() == CURLE_ABORTED_BY_CALLBACK;
    } catch (...) {
        return false;
    }
}

// No failure of reporting may reach the installer: out of memory, or no random source for a UUID,
// loses the report and nothing else.
template <typename Operation>
void quietly(Operation operation) {
    try {
        operation();
    } catch (...) {
    }
}

}  // namespace

void start(const std::optional<platform::MainBundle>& bundle) {
    if (started) {
        return;
    }
    started = true;
    quietly([&bundle] {
        TelemetrySettings settings(processEnvironment(), bundleInfo(bundle));
        if (!settings.dsn()) {
            return;
        }
        telemetry::start([&settings](telemetry::Options& options) {
            options.dsn = *settings.dsn();
            options.releaseName = settings.release();
            options.environment = settings.environment();
            options.sendDefaultPii = false;
            options.enableAutoPerformanceTracing = false;
            options.enableNetworkTracking = false;
            options.enableCaptureFailedRequests = false;
            options.enableAppHangTracking = false;
            options.enableAutoSessionTracking = false;
        });
        // The settings accept an address with no project to send to (a path of a single "/");
        // where the client cannot use the accepted address, telemetry is off rather than on
        // without effect.
        enabled = telemetry::isEnabled();
        if (!enabled) {
            return;
        }
        telemetry::configureScope([](telemetry::Scope& scope) {
            scope.setTagValue("quillmere-darwin-installer", "app");
            scope.setTagValue("macos", "os");
            scope.setTagValue("arm64", "arch");
            scope.setTagValue("startup", "phase");
        });
    });
}

void beginAttempt(const engine::ProductConfiguration& configuration) {
    if (!enabled) {
        return;
    }
    lastPhase.reset();
    quietly([&configuration] {
        std::string attempt = platform::randomUuid();
        telemetry::configureScope([&](telemetry::Scope& scope) {
            scope.setTagValue(attempt, "install_attempt");
            scope.setTagValue(configuration.appBundleId, "bundle_id");
        });
    });
    recordPhase("설치 준비 중…");
}

void recordPhase(const std::string& phase) {
    if (!enabled || lastPhase == phase) {
        return;
    }
    quietly([&phase] {
        lastPhase = phase;
        telemetry::Breadcrumb breadcrumb(telemetry::Level::info, "installation");
        breadcrumb.setMessage(phase);
        telemetry::addBreadcrumb(std::move(breadcrumb));
        telemetry::configureScope([&phase](telemetry::Scope& scope) { scope.setTagValue(phase, "phase"); });
    });
}

void capture(std::exception_ptr error) {
    if (!enabled || !error || isCancellation(error)) {
        return;
    }
    quietly([&error] { telemetry::captureError(error); });
}

void flush() {
    if (enabled) {
        quietly([] { telemetry::flush(std::chrono::seconds(2)); });
    }
}

}  // namespace app::InstallerTelemetry
