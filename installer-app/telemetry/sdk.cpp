#include "installer-app/telemetry/sdk.h"

#include <atomic>
#include <cstdlib>

#include "installer-app/telemetry/client.h"

namespace app::telemetry {

namespace {

std::atomic<Client*> processClient{nullptr};

// Never deleted: other threads and the crash handler may use the client until the very end.
// What must end before exit is delivery, whose thread would otherwise run on while the TLS
// library's own exit handlers free what it uses.
void stopAtExit() {
    if (Client* client = processClient.load()) {
        client->stopDelivery();
    }
}

}  // namespace

void start(const std::function<void(Options&)>& configure) {
    if (processClient.load() != nullptr) {
        return;
    }
    Options options;
    configure(options);
    auto* client = new Client(std::move(options));
    processClient.store(client);
    // Registered after the client started libcurl (and through it the TLS library), so it runs
    // before their exit handlers do.
    std::atexit(stopAtExit);
}

bool isStarted() {
    return processClient.load() != nullptr;
}

bool isEnabled() {
    Client* client = processClient.load();
    return client != nullptr && client->isEnabled();
}

void configureScope(const std::function<void(Scope&)>& configure) {
    if (Client* client = processClient.load()) {
        client->configureScope(configure);
    }
}

void addBreadcrumb(Breadcrumb breadcrumb) {
    if (Client* client = processClient.load()) {
        client->addBreadcrumb(std::move(breadcrumb));
    }
}

void captureError(std::exception_ptr error) {
    if (Client* client = processClient.load()) {
        client->captureError(error);
    }
}

void flush(std::chrono::milliseconds timeout) {
    if (Client* client = processClient.load()) {
        client->flush(timeout);
    }
}

}  // namespace app::telemetry

