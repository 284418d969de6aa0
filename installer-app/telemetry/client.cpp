/*
 * Wires a Transport, a Scope and a CrashHandler into one client. Only a DSN that Dsn::parse
 * accepts creates the transport, which is what isEnabled tests; without it each public call
 * returns at once. Every change to the scope, made under lock_, rebuilds the event the crash
 * handler would write, and captureError turns the same scope into an envelope for the transport.
 */
#include "installer-app/telemetry/client.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>

#include "installer-app/telemetry/event.h"
#include "platform/user_directories.h"

namespace app::telemetry {

namespace {

// FNV-1a: a stable folder name for a DSN that keeps the DSN's own text out of the path.
std::string fingerprint(const std::string& text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    // Sixteen hex digits for the 64-bit hash, plus the NUL that snprintf writes.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

}  // namespace

std::filesystem::path Client::crashFolder(const Options& options) {
    std::filesystem::path cache =
        options.cacheDirectoryPath.empty() ? platform::cacheDirectory() : options.cacheDirectoryPath;
    return cache / clientName / fingerprint(options.dsn) / "crashes";
}

// scope_ is declared after options_, so options_ already holds the moved options when
// maxBreadcrumbs is read.
Client::Client(Options options) : options_(std::move(options)), scope_(options_.maxBreadcrumbs) {
    std::optional<Dsn> dsn = Dsn::parse(options_.dsn);
    if (!dsn) {
        return;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    transport_ = std::make_unique<Transport>(std::move(*dsn));

    std::filesystem::path folder;
    // Returning from the catch below leaves the transport set: the client stays enabled but sends
    // no stored crash reports and installs no handler.
    try {
        folder = crashFolder(options_);
    } catch (const std::exception&) {
        // No home directory: no place for crash reports, but errors are still reported.
        return;
    }
    for (PendingCrashReport& report : pendingCrashReports(folder)) {
        transport_->send(eventEnvelope(report.event), report.file);
    }
    if (options_.enableCrashHandler) {
        try {
            crashHandler_ = std::make_unique<CrashHandler>(folder);
            std::lock_guard guard(lock_);
            // Gives the handler an event to write before the first scope change; the lock guards
            // scope_, which prepareCrashReport reads.
            prepareCrashReport();
        } catch (const std::system_error&) {
            crashHandler_.reset();
        }
    }
}

Client::~Client() {
    crashHandler_.reset();
    transport_.reset();
}

void Client::prepareCrashReport() {
    if (crashHandler_) {
        crashHandler_->prepare(eventContext(options_, scope_, newEventId()));
    }
}

void Client::configureScope(const std::function<void(Scope&)>& configure) {
    if (!isEnabled()) {
        return;
    }
    std::lock_guard guard(lock_);
    configure(scope_);
    prepareCrashReport();
}

void Client::addBreadcrumb(Breadcrumb breadcrumb) {
    if (!isEnabled()) {
        return;
    }
    std::lock_guard guard(lock_);
    scope_.addBreadcrumb(std::move(breadcrumb));
    prepareCrashReport();
}

void Client::captureError(std::exception_ptr error) {
    if (!isEnabled()) {
        return;
    }
    std::string envelope;
    {
        std::lock_guard guard(lock_);
        envelope = eventEnvelope(errorEvent(options_, scope_, error));
    }
    // Sent after the lock is released, so other threads changing the scope do not wait on the
    // transport.
    transport_->send(std::move(envelope));
}

void Client::stopDelivery() {
    if (isEnabled()) {
        transport_->stop();
    }
}

void Client::flush(std::chrono::milliseconds timeout) {
    if (isEnabled()) {
        transport_->flush(timeout);
    }
}

}  // namespace app::telemetry
