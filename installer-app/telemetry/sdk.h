// The process-wide client: what the installer calls to report.
//
// `start` applies `configure` to fresh Options and starts the one client of the process; a second
// `start` does nothing. Every other call does nothing before `start` or with an inert client (see
// Client). The client lives until the process ends; at exit, delivery stops before the libraries
// it uses are torn down. Nothing here throws except std::bad_alloc. Safe from any thread, but
// `start` must not race with the other calls.
#pragma once

#include <chrono>
#include <exception>
#include <functional>

#include "installer-app/telemetry/options.h"
#include "installer-app/telemetry/scope.h"

namespace app::telemetry {

void start(const std::function<void(Options&)>& configure);
bool isStarted();
// True when the client was started and its DSN is one it sends to.
bool isEnabled();
void configureScope(const std::function<void(Scope&)>& configure);
void addBreadcrumb(Breadcrumb breadcrumb);
void captureError(std::exception_ptr error);
void flush(std::chrono::milliseconds timeout);

}  // namespace app::telemetry
