#include "tests/installer-app/telemetry/silent_listener.h"

#include <sys/socket.h>

#include <utility>

#include "tests/installer-app/telemetry/loopback_socket.h"

namespace testsupport {

SilentListener::SilentListener() {
    LoopbackSocket bound = bindLoopback(SOCK_NONBLOCK, true);
    socket_ = std::move(bound.socket);
    port_ = bound.port;
}

int SilentListener::acceptedConnections() {
    while (true) {
        int connection = ::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            break;
        }
        // Kept open and never read, so the peer waits for an answer that does not come.
        connections_.emplace_back(connection);
        ++accepted_;
    }
    return accepted_;
}

}  // namespace testsupport
