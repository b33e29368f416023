// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// `boardctl serve`'s server: the page's files (built in as Qt resources, under ":/page") over HTTP
// and the viewers' WebSocket at SOCKET_PATH, on one port, over plain TCP or TLS. Only the page's
// own paths are served, anything else is 404. The files hold no state and need no token; a
// WebSocket handshake is answered only with the access token (when one is set, else 403), from
// the server's own page (AccessPolicy, else 403), at SOCKET_PATH (else 404) and while its peer
// has fewer than MAX_VIEWERS_PER_PEER viewers (else 429), all before any WebSocket exists.
//
// The server reads requests itself, so that nobody can make it keep much: a request head of at
// most 16 KiB (HttpRequest), no body, at most MAX_CONNECTIONS connections and
// MAX_CONNECTIONS_PER_PEER from one peer (more are reset at once), a whole request head within
// REQUEST_MS of the connection's start (TLS handshake included) or of the request's first byte,
// an idle keep-alive connection for IDLE_MS, no more requests read while MAX_UNSENT_BYTES of
// answers wait, and a connection whose answers do not move for STALL_MS is reset.

#include "web/AccessPolicy.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>

#include <functional>
#include <map>
#include <optional>

class QTcpSocket;

namespace web {

class HttpConnection;
class Listener;
class ViewerHub;

class BoardServer : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *SOCKET_PATH = "/socket";
    static constexpr int MAX_CONNECTIONS = 256;
    // A browser keeps up to six connections per window context besides each page's socket, so
    // ten viewers on one machine may hold some sixty.
    static constexpr int MAX_CONNECTIONS_PER_PEER = 128;
    static constexpr int MAX_VIEWERS_PER_PEER = 16;
    static constexpr int REQUEST_MS = 5000;
    static constexpr int IDLE_MS = 15000;
    static constexpr int STALL_MS = 5000;
    static constexpr qint64 MAX_UNSENT_BYTES = 64 * 1024;

    BoardServer(AccessPolicy policy, ViewerHub &viewers, QObject *parent = nullptr);
    ~BoardServer() override;

    // Before listen: TLS on every connection.
    void setTls(const QSslConfiguration &tls) { m_tls = tls; }
    // Fewer connections than MAX_CONNECTIONS, e.g. to stay within the open-file limit.
    void setMaxConnections(int count) { m_maxConnections = count; }
    int maxConnections() const { return m_maxConnections; }
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 serverPort() const;

    // An extra file served at `path` ("/board.png"), made when first asked for.
    void addGeneratedFile(const QString &path, const QByteArray &mimeType, std::function<QByteArray()> make);

    int connectionCount() const { return m_connections; }
    // Why a WebSocket was refused, the last time one was (for the log and tests).
    const QString &lastRefusal() const { return m_lastRefusal; }

signals:
    // A WebSocket handshake was refused; the text has the peer and no control characters.
    void socketRefused(const QString &reason);
    // A connection was reset for a limit, or accepting failed.
    void connectionRefused(const QString &reason);

private:
    friend class HttpConnection;
    struct File
    {
        QByteArray mimeType;
        QByteArray data;
        std::function<QByteArray()> make;
    };

    void accept(int fd, const QHostAddress &peer);
    const File *file(const QByteArray &path);
    void refuseSocket(const QHostAddress &peer, const QString &reason);

    AccessPolicy m_policy;
    ViewerHub &m_viewers;
    QMap<QByteArray, File> m_files;
    std::optional<QSslConfiguration> m_tls;
    Listener *m_listener = nullptr;
    int m_maxConnections = MAX_CONNECTIONS;
    int m_connections = 0;
    std::map<QByteArray, int> m_perPeer;
    QString m_lastRefusal;
};

} // namespace web
