// A stand-in for the installer in telemetry tests: runs the facade operations named on its
// command line, in order, as the install model would, so that each test gets a fresh process
// with its own process-wide telemetry state.
//
// Steps: "start", "attempt=BUNDLE_ID", "phase=TEXT", "capture=failure:TEXT",
// "capture=cancellation", "capture=curl:CODE", "capture=system:CODE", "flush" (prints
// "flush-ms N", the milliseconds it took), "setenv=NAME=VALUE", "crash=abort", "crash=segv".
#include <curl/curl.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include "install-engine/cancellation.h"
#include "install-engine/curl_error.h"
#include "install-engine/installer_failure.h"
#include "installer-app/telemetry/installer_telemetry.h"

namespace telemetry = app::InstallerTelemetry;

namespace {

void capture(const std::string& what) {
    std::string kind = what.substr(0, what.find(':'));
    std::string argument = what.find(':') == std::string::npos ? "" : what.substr(what.find(':') + 1);
    if (kind == "failure") {
        telemetry::capture(std::make_exception_ptr(engine::InstallerFailure(argument)));
    } else if (kind == "cancellation") {
        telemetry::capture(std::make_exception_ptr(engine::CancellationError()));
    } else if (kind == "curl") {
        int code = std::stoi(argument);
        telemetry::capture(
            std::make_exception_ptr(engine::CurlError(code, curl_easy_strerror(static_cast<CURLcode>(code)))));
    } else if (kind == "system") {
        telemetry::capture(std::make_exception_ptr(std::system_error(std::stoi(argument), std::generic_category())));
    } else {
        std::cerr << "unknown capture: " << what << '\n';
        std::exit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Crashes are part of the tests: no core files for them.
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (int i = 1; i < argc; ++i) {
        std::string step = argv[i];
        std::string name = step.substr(0, step.find('='));
        std::string value = step.find('=') == std::string::npos ? "" : step.substr(step.find('=') + 1);
        if (name == "start") {
            telemetry::start(platform::mainBundle());
        } else if (name == "attempt") {
            engine::ProductConfiguration configuration;
            configuration.appBundleId = value;
            telemetry::beginAttempt(configuration);
        } else if (name == "phase") {
            telemetry::recordPhase(value);
        } else if (name == "capture") {
            capture(value);
        } else if (name == "flush") {
            auto begin = std::chrono::steady_clock::now();
            telemetry::flush();
            auto took = std::chrono::steady_clock::now() - begin;
            std::cout << "flush-ms " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << std::endl;
        } else if (name == "setenv") {
            ::setenv(value.substr(0, value.find('=')).c_str(), value.substr(value.find('=') + 1).c_str(), 1);
        } else if (name == "crash" && value == "abort") {
            std::abort();
        } else if (name == "crash" && value == "segv") {
            std::raise(SIGSEGV);
        } else {
            std::cerr << "unknown step: " << step << '\n';
            return 2;
        }
    }
    return 0;
}
