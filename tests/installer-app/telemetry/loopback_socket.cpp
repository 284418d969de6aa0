#include "tests/installer-app/telemetry/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

LoopbackSocket bindLoopback(int typeFlags, bool listening) {
    LoopbackSocket bound;
    bound.socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | typeFlags, 0));
    if (!bound.socket) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    // Value-initialized, so sin_port stays 0 and bind lets the kernel choose any free port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(bound.socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(bound.socket.get(), 16) != 0) ||
        ::getsockname(bound.socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), listening ? "listen" : "bind");
    }
    // getsockname wrote the kernel's chosen port into address; ntohs converts it to host order.
    bound.port = ntohs(address.sin_port);
    return bound;
}

}  // namespace testsupport
