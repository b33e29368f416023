// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/TcpListen.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nBoardSim {

// Resolves a host and port, tries the resulting addresses in order until one can be bound and
// listened on, then asks that socket for its actual address. The same formatter builds the
// requested address for error texts and the bound one for the result. `listening` is filled in
// only on success, so a failed call leaves it untouched.
std::string tcpAddressText(const std::string &host, const std::string &port)
{
    // A colon marks an IPv6 host: "::1" and "5000" give "[::1]:5000", keeping the port separable.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

bool listenTcp(const std::string &host, std::uint16_t port, TcpListening &listening, std::string &error)
{
    const std::string name = host.empty() ? "127.0.0.1" : host;
    const std::string service = std::to_string(port);
    const std::string wanted = tcpAddressText(name, service);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const int lookup = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (lookup != 0) {
        error = "cannot listen on " + wanted + ": " + (lookup == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(lookup));
        return false;
    }
    int listener = -1;
    // Reported as it stands only if the list holds no candidate; otherwise the last failed
    // candidate's errno replaces it.
    int failure = EADDRNOTAVAIL;
    for (const addrinfo *candidate = found; candidate && listener < 0; candidate = candidate->ai_next) {
        const int fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                candidate->ai_protocol);
        const int on = 1;
        // SO_REUSEADDR must come before bind; it lets a restarted program take a port whose old
        // connections linger in TIME_WAIT.
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            ::bind(fd, candidate->ai_addr, candidate->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
            listener = fd;
        } else {
            // Saved before close, which may change errno.
            failure = errno;
            if (fd >= 0)
                ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    if (listener < 0) {
        error = "cannot listen on " + wanted + ": " + std::strerror(failure);
        return false;
    }

    // The address as bound: the port the system chose for 0, the numeric form of a host name.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char boundHost[NI_MAXHOST];
    char boundPort[NI_MAXSERV];
    if (::getsockname(listener, reinterpret_cast<sockaddr *>(&bound), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<sockaddr *>(&bound), length, boundHost, sizeof boundHost, boundPort,
                      sizeof boundPort, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        ::close(listener);
        error = "cannot tell the address of the socket listening on " + wanted;
        return false;
    }
    listening.fd = listener;
    listening.address = tcpAddressText(boundHost, boundPort);
    // NI_NUMERICSERV makes this text plain digits, so atoi yields a number that fits 16 bits.
    listening.port = static_cast<std::uint16_t>(std::atoi(boundPort));
    return true;
}

} // namespace nBoardSim
