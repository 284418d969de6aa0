// A TCP port on 127.0.0.1 that refuses connections, for tests: the port is bound but never
// listened on, so a connection attempt is answered with a reset at once, as when no server runs.
// Holding the binding keeps the port from other programs until `release` hands it on, for
// instance to a server started on that port afterwards.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace testsupport {

class RefusingPort {
public:
    RefusingPort();
    uint16_t port() const { return port_; }
    // Unbinds the port; it refuses connections still, as any port without a server does.
    void release() { socket_.reset(); }

private:
    platform::UniqueFd socket_;
    uint16_t port_ = 0;
};

}  // namespace testsupport
