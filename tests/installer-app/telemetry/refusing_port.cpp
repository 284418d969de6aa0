/*
 * Reserves a loopback port that refuses connections by holding a bound socket on which listen is
 * never called.
 */
#include "tests/installer-app/telemetry/refusing_port.h"

#include <utility>

#include "tests/installer-app/telemetry/loopback_socket.h"

namespace testsupport {

RefusingPort::RefusingPort() {
    LoopbackSocket bound = bindLoopback(0, false);
    socket_ = std::move(bound.socket);
    port_ = bound.port;
}

}  // namespace testsupport
