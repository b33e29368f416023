// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The listening socket of BoardSim's TCP endpoints (the serial line, the debugger).

#include <cstdint>
#include <string>

namespace nBoardSim {

// HOST:PORT with an IPv6 host in brackets.
std::string tcpAddressText(const std::string &host, const std::string &port);

struct TcpListening
{
    int fd = -1;         // non-blocking, close-on-exec; the caller's to close
    std::string address; // as bound: the numeric host and the port the system chose for 0
    std::uint16_t port = 0;
};

// Listens on host (loopback when empty) and port, on the first address the name gives that
// takes it. False, with `error` ("cannot listen on HOST:PORT: why"), when none does.
bool listenTcp(const std::string &host, std::uint16_t port, TcpListening &listening, std::string &error);

} // namespace nBoardSim
