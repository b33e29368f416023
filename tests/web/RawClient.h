// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A client as a hostile or broken one would be, on plain POSIX sockets: it connects from any
// address of 127/8, writes what it likes, reads or never reads, and sees when the server ends
// the connection. Every call has a deadline. Also the WebSocket bytes such a client sends.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

class RawClient
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Write { Done, Closed, Timeout };

    // Connects to 127.0.0.1:port from `source`; a receiveBuffer above 0 keeps the client's
    // window small, as for a peer that does not read.
    RawClient(std::uint16_t port, const char *source = "127.0.0.1", int receiveBuffer = 0,
              std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        pollfd p{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            (::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 && errno != EINPROGRESS) ||
            ::poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close();
            return;
        }
        m_connected = true;
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }

    Write write(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (!bytes.empty()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return Write::Closed;
            if (closedByPeer())
                return Write::Closed;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return Write::Timeout;
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        }
        return Write::Done;
    }

    // Reads until `text` has come (true), or the connection ends or time runs out (false).
    bool readUntil(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (m_received.find(text) == std::string::npos) {
            if (!readSome(deadline))
                return m_received.find(text) != std::string::npos;
        }
        return true;
    }

    // Reads until the server ends the connection; false when time runs out first.
    bool readToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (readSome(deadline)) {
        }
        return m_ended;
    }

    // Whether the server has ended the connection (a close or a reset), found without reading.
    bool closedByPeer()
    {
        pollfd p{m_fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP));
    }
    // Waits, without reading, until the server ends the connection.
    bool waitClosed(std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (!closedByPeer()) {
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    const std::string &received() const { return m_received; }
    bool ended() const { return m_ended; }

private:
    bool readSome(Clock::time_point deadline)
    {
        char block[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, block, sizeof block, 0);
            if (n > 0) {
                m_received.append(block, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_ended = true;
                return false;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50)));
        }
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_connected = false;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_ended = false;
    std::string m_received;
};

// A WebSocket handshake request for `target` ("/socket?token=...").
inline std::string webSocketHandshake(std::uint16_t port, const std::string &target, const std::string &origin)
{
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\nOrigin: " +
           (origin.empty() ? "http://" + host : origin) + "\r\n\r\n";
}

// A client's frame: FIN set, masked (with a mask of zeros unless told), or unmasked when asked.
inline std::string clientFrame(std::uint8_t opcode, std::string_view payload, bool masked = true)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const std::uint8_t maskBit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        frame += static_cast<char>(maskBit | payload.size());
    } else {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(payload.size() >> 8);
        frame += static_cast<char>(payload.size() & 0xFF);
    }
    if (masked)
        frame += std::string("\x12\x34\x56\x78", 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += masked ? static_cast<char>(payload[i] ^ "\x12\x34\x56\x78"[i % 4]) : payload[i];
    return frame;
}

} // namespace testsupport
