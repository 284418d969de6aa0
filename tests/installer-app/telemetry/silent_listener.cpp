#include "tests/installer-app/telemetry/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace testsupport {

SilentListener::SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    if (!socket_) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_.get(), 16) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::system_error(errno, std::generic_category(), "listen");
    }
    port_ = ntohs(address.sin_port);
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
