// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/Sockets.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>

namespace web {

qint64 unsentBytes(const QTcpSocket *socket)
{
    qint64 unsent = socket->bytesToWrite();
    // Plaintext leaves bytesToWrite() once encrypted, so without this a stalled TLS peer could
    // look drained.
    if (const auto *tls = qobject_cast<const QSslSocket *>(socket))
        unsent += tls->encryptedBytesToWrite();
    return unsent;
}

void resetConnection(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd >= 0) {
        // Linger on with zero seconds makes the close inside abort() drop unsent data and send a
        // reset, so it must be set first.
        const linger reset{1, 0};
        ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    socket->abort();
}

QByteArray peerKey(const QHostAddress &address)
{
    bool isV4 = false;
    // Also succeeds for IPv4-mapped IPv6 addresses, so such a peer shares its plain IPv4 key.
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString().toLatin1();
    Q_IPV6ADDR v6 = address.toIPv6Address();
    // Bytes 8 to 15 are the host half.
    for (int i = 8; i < 16; ++i)
        v6[i] = 0;
    return QHostAddress(v6).toString().toLatin1() + "/64";
}

} // namespace web
