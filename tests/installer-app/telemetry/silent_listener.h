// A TCP listener on 127.0.0.1 that never answers, for tests: connections complete in the kernel
// and then hear nothing, as with a hung ingest server. `acceptedConnections` takes every
// connection made so far and counts them, so a test can also prove that none was made.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/unique_fd.h"

namespace testsupport {

class SilentListener {
public:
    SilentListener();
    uint16_t port() const { return port_; }
    int acceptedConnections();

private:
    platform::UniqueFd socket_;
    uint16_t port_ = 0;
    int accepted_ = 0;
    std::vector<platform::UniqueFd> connections_;
};

}  // namespace testsupport
