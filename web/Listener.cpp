// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Listener.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace {

// Connections taken per wake-up: the event loop gets its turn between batches.
constexpr int ACCEPTS_PER_WAKE = 64;

// The storage holds its own address family, so one conversion serves IPv4 and IPv6 peers.
QHostAddress addressOf(const sockaddr_storage &storage)
{
    QHostAddress address;
    address.setAddress(reinterpret_cast<const sockaddr *>(&storage));
    return address;
}

} // namespace

Listener::Listener(QObject *parent) : QObject(parent)
{
    // One shot per failure: acceptPending starts the timer when it switches the notifier off, and
    // this switches it on again. If accepting still fails, the next wake-up starts the wait anew.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

Listener::~Listener()
{
    // The notifier has no parent, so it is deleted by hand, and before the close, so that it does
    // not watch a descriptor number the system may already have given away.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Listener::listen(const QHostAddress &address, quint16 port, QString *error)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        // These bytes are already in network order and are copied as they are, while toIPv4Address
        // below gives a host-order number that needs htonl.
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&storage);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof(sockaddr_in);
    }
    // Non-blocking matters to acceptPending, which accepts until the queue is empty: on a blocking
    // socket that last call would hang the event loop.
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (v6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&storage), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Port 0 lets the kernel choose one, so the real port is asked for instead of copied from the
    // argument.
    sockaddr_storage bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    m_port = ntohs(v6 ? reinterpret_cast<const sockaddr_in6 *>(&bound)->sin6_port
                      : reinterpret_cast<const sockaddr_in *>(&bound)->sin_port);
    // The members are set only after everything succeeded; a failure above closes its own
    // descriptor and leaves the object unchanged.
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &Listener::acceptPending);
    return true;
}

void Listener::acceptPending()
{
    for (int i = 0; i < ACCEPTS_PER_WAKE; ++i) {
        sockaddr_storage peer{};
        // accept4 overwrites the length with the size it used, so it is set afresh for each call.
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            emit accepted(fd, addressOf(peer));
            continue;
        }
        switch (errno) {
        // The queue is empty, which is the normal way out.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Compiled only where the two values differ, as equal case labels would not compile.
        case EWOULDBLOCK:
#endif
            return;
        // A connection that failed before it was taken: the next one may be fine.
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            // Failed attempts use up turns of the batch too, so a run of them cannot hold the
            // event loop for long.
            continue;
        default: {
            // Out of descriptors or memory: the waiting connections stay queued, and the listener
            // sleeps instead of being woken for them again and again.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            // The reason was taken first because these calls may change errno. The pause is set up
            // before the signal, so receivers find the listener already sleeping.
            m_notifier->setEnabled(false);
            m_retry.start(ACCEPT_RETRY_MS);
            emit acceptFailed(reason);
            return;
        }
        }
    }
}

} // namespace web
