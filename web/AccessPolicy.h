// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who may see and drive the board through the server. Listening on loopback needs nothing; any
// other address needs the access token. The printed URL carries it in its fragment
// ("/#token=..."), which a browser sends to no server and in no Referer; the page hands it over
// only in its own WebSocket handshake ("/socket?token=..."). No cookie holds it: cookies are
// shared by every port of a host. The page's files hold no state and need no token. A WebSocket
// is taken only from the server's own page: its Origin must name the very host and port the
// browser asked for, and without a token that host must be a loopback name, so that no other web
// site the user has open can drive the board (also not through a name that resolves to
// 127.0.0.1).

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <optional>

namespace web {

constexpr quint16 DEFAULT_PORT = 8750;

struct ListenAddress
{
    QHostAddress address;
    quint16 port = DEFAULT_PORT;
    // As given, for the URL ("127.0.0.1", "[::1]", "0.0.0.0").
    QString host;
};

// "HOST:PORT", "HOST" or ":PORT"; IPv6 in brackets ("[::1]:8750"); host names are not resolved,
// "localhost" excepted. Nothing, with *error, for anything else.
std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error);

bool isLoopback(const QHostAddress &address);

// 128 random bits as 32 hex digits.
QByteArray newAccessToken();
// The first line of `path`, trimmed; at least 16 characters of [A-Za-z0-9_-]. Nothing, with *error,
// otherwise.
std::optional<QByteArray> readAccessToken(const QString &path, QString *error);

class AccessPolicy
{
public:
    // An empty token: none needed.
    AccessPolicy(QByteArray token, bool tls) : m_token(std::move(token)), m_tls(tls) {}

    bool tokenRequired() const { return !m_token.isEmpty(); }
    const QByteArray &token() const { return m_token; }

    // Whether a WebSocket handshake with this "token" query item may pass.
    bool tokenAccepted(const QByteArray &queryToken) const;
    // Why a WebSocket handshake with these Origin and Host headers is refused; empty when it is
    // not. The text shows the Origin with its control characters escaped.
    QString originRefusal(const QByteArray &origin, const QByteArray &host) const;

private:
    QByteArray m_token;
    bool m_tls;
};

} // namespace web
