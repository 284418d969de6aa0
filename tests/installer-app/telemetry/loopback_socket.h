// A TCP socket bound to a free port on 127.0.0.1, for the stand-in peers of the telemetry tests:
// listening when asked (a backlog of 16), else only bound, so that connections to it are refused.
// Throws std::system_error naming the call that failed.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace testsupport {

struct LoopbackSocket {
    platform::UniqueFd socket;
    uint16_t port = 0;
};

// `typeFlags` are added to SOCK_STREAM | SOCK_CLOEXEC (SOCK_NONBLOCK, say).
LoopbackSocket bindLoopback(int typeFlags, bool listening);

}  // namespace testsupport
