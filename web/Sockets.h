// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small things the server does with its accepted sockets.

#include <QByteArray>
#include <QHostAddress>

class QTcpSocket;

namespace web {

// The bytes a socket still has to send: with TLS, also those already encrypted.
qint64 unsentBytes(const QTcpSocket *socket);

// Ends the connection at once with a reset, whatever is still unsent or unread: for peers that
// do not read or that broke the rules, whose kernel buffers should not linger either.
void resetConnection(QTcpSocket *socket);

// What counts as one peer for the per-address limits: the IPv4 address, or the /64 an IPv6
// address belongs to (a single host usually has a whole /64).
QByteArray peerKey(const QHostAddress &address);

} // namespace web
