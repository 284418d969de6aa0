// The installer's one entry to error reporting: its failures, and the phases that led to them.
//
// Telemetry is on only when `start` finds a usable DSN (see TelemetrySettings); otherwise it stays
// off for the life of the process and every operation does nothing, the client included. Nothing
// here returns a value, throws, or tells the caller or the user whether a report was sent. The
// process-wide state has no lock: call every operation on the main thread.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "install-engine/product_configuration.h"
#include "platform/main_bundle.h"

namespace app::InstallerTelemetry {

// First call only: resolves the settings from the environment and the bundle's information
// property list and, with a usable DSN, starts the client and sets the start-up tags.
void start(const std::optional<platform::MainBundle>& bundle);
// New "install_attempt" and "bundle_id" tags, then the phase "설치 준비 중…".
void beginAttempt(const engine::ProductConfiguration& configuration);
// A breadcrumb and the "phase" tag, unless `phase` repeats the phase recorded last.
void recordPhase(const std::string& phase);
// Reports `error`, unless it is a cancellation: engine::CancellationError, or a transfer that
// the HTTP library reports as aborted.
void capture(std::exception_ptr error);
// Waits up to 2 seconds for pending reports to be handed over.
void flush();

}  // namespace app::InstallerTelemetry
