// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/BoardServer.h"

#include "web/HttpRequest.h"
#include "web/Listener.h"
#include "web/Sockets.h"
#include "web/ViewerHub.h"
#include "web/ViewerSocket.h"
#include "web/WebSocketFrames.h"

#include "board/EscapedText.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <sys/socket.h>
#include <unistd.h>

namespace web {

namespace {

// A connection that is closing after its last answer: what the peer still sends is read and
// dropped for at most this long and this much, so that the answer is not lost to a reset.
constexpr int LINGER_MS = 1000;
constexpr qint64 LINGER_BYTES = 64 * 1024;
// Per connection, far more than a page or a state needs at a time.
constexpr qint64 KERNEL_SEND_BUFFER = 64 * 1024;

// Every answer, not only the page: no framing by other sites (clickjacking), no guessing of
// types, no Referer with the page's address, nothing kept in caches.
const char *const SECURITY_HEADERS =
    "Content-Security-Policy: default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "X-Frame-Options: DENY\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

QByteArray mimeTypeOf(const QString &name)
{
    static const QMap<QString, QByteArray> TYPES = {
        {QStringLiteral("html"), "text/html; charset=utf-8"},
        {QStringLiteral("css"), "text/css; charset=utf-8"},
        {QStringLiteral("js"), "text/javascript; charset=utf-8"},
        {QStringLiteral("svg"), "image/svg+xml"},
        {QStringLiteral("png"), "image/png"},
    };
    return TYPES.value(QFileInfo(name).suffix(), "application/octet-stream");
}

QByteArray statusText(int status)
{
    switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

QByteArray queryToken(const QByteArray &query)
{
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
}

// A browser's text for the log: no control characters, and not too long.
QString printable(QByteArrayView text, qsizetype limit = 100)
{
    std::string escaped = board::escapedText(std::string_view(text.data(), static_cast<std::size_t>(text.size())));
    if (escaped.size() > static_cast<std::size_t>(limit))
        escaped = escaped.substr(0, static_cast<std::size_t>(limit)) + "...";
    return QString::fromStdString(escaped);
}

} // namespace

// One connection while it speaks HTTP: requests read by the server's own rules, answered, and
// handed over as a ViewerSocket after a WebSocket handshake.
class HttpConnection : public QObject
{
public:
    HttpConnection(BoardServer &server, QTcpSocket *socket, const QHostAddress &peer)
        : QObject(&server), m_server(server), m_socket(socket), m_peer(peer)
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(MAX_HEAD_BYTES + 1);
        for (QTimer *timer : {&m_requestTimer, &m_idleTimer, &m_stallTimer, &m_lingerTimer}) {
            timer->setSingleShot(true);
            // Answers that do not move: the peer is reset, so that the kernel keeps nothing of
            // them either. Otherwise the connection just ends.
            connect(timer, &QTimer::timeout, this, [this, timer] { drop(timer == &m_stallTimer); });
        }
        connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &HttpConnection::written);
        if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
            connect(tls, &QSslSocket::encryptedBytesWritten, this, &HttpConnection::written);
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { drop(); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] { drop(); });
        // The first request's head, and the TLS handshake before it, must come in time.
        m_requestTimer.start(BoardServer::REQUEST_MS);
    }

private:
    void drop(bool reset = false)
    {
        if (m_gone)
            return;
        m_gone = true;
        for (QTimer *timer : {&m_requestTimer, &m_idleTimer, &m_stallTimer, &m_lingerTimer})
            timer->stop();
        m_socket->disconnect(this);
        if (reset)
            resetConnection(m_socket);
        else if (m_socket->state() != QAbstractSocket::UnconnectedState)
            m_socket->abort();
        deleteLater();
    }

    void process()
    {
        if (m_gone)
            return;
        if (m_closing) {
            m_lingered += m_socket->read(LINGER_BYTES).size();
            if (m_lingered > LINGER_BYTES)
                drop(true);
            return;
        }
        for (;;) {
            // A peer that does not read its answers gets no more of them (pipelined requests
            // stay unread); STALL_MS later it is dropped.
            if (unsentBytes(m_socket) > BoardServer::MAX_UNSENT_BYTES)
                return;
            if (m_in.size() <= MAX_HEAD_BYTES)
                m_in += m_socket->read(MAX_HEAD_BYTES + 1 - m_in.size());
            if (m_in.isEmpty())
                return;
            m_idleTimer.stop();
            const RequestHead head = parseRequestHead(m_in);
            if (head.kind == RequestHead::Kind::Incomplete) {
                if (!m_requestTimer.isActive())
                    m_requestTimer.start(BoardServer::REQUEST_MS);
                return;
            }
            m_requestTimer.stop();
            if (head.kind == RequestHead::Kind::Bad) {
                answer(head.status, head.reason + "\n", {}, false, true);
                return;
            }
            m_in.remove(0, head.length);
            if (!handle(head.request))
                return;
        }
    }

    // False when the connection takes no more requests (closing, or now a WebSocket).
    bool handle(const HttpRequest &request)
    {
        const bool close = !request.keepAlive();
        if (request.headerHasToken("upgrade", "websocket"))
            return upgrade(request);
        const BoardServer::File *file = m_server.file(request.path);
        if (!file) {
            answer(404, "not found\n", {}, request.method == "HEAD", close);
            return !close;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            answer(405, "only GET and HEAD\n", "Allow: GET, HEAD\r\n", false, close);
            return !close;
        }
        answer(200, file->data, "Content-Type: " + file->mimeType + "\r\n", request.method == "HEAD", close);
        return !close;
    }

    bool upgrade(const HttpRequest &request)
    {
        const AccessPolicy &policy = m_server.m_policy;
        QString refusal;
        int status = 403;
        if (request.path != BoardServer::SOCKET_PATH) {
            status = 404;
            refusal = QStringLiteral("no WebSocket at %1").arg(printable(request.path));
        } else if (!policy.tokenAccepted(queryToken(request.query))) {
            refusal = QStringLiteral("wrong or missing access token");
        } else {
            refusal = policy.originRefusal(request.header("origin"), request.header("host"));
            if (refusal.isEmpty() && m_server.m_viewers.viewersFrom(peerKey(m_peer)) >= BoardServer::MAX_VIEWERS_PER_PEER) {
                status = 429;
                refusal = QStringLiteral("%1 viewers from this address already").arg(BoardServer::MAX_VIEWERS_PER_PEER);
            }
        }
        if (!refusal.isEmpty()) {
            m_server.refuseSocket(m_peer, refusal);
            answer(status, "refused: " + refusal.toUtf8() + "\n", {}, false, true);
            return false;
        }
        const QByteArray key = request.header("sec-websocket-key");
        if (request.method != "GET" || !request.headerHasToken("connection", "upgrade") ||
            !websocket::isValidClientKey(key)) {
            answer(400, "not a WebSocket handshake\n", {}, false, true);
            return false;
        }
        if (request.header("sec-websocket-version") != "13") {
            answer(426, "WebSocket version 13 only\n", "Sec-WebSocket-Version: 13\r\n", false, true);
            return false;
        }
        m_socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " + websocket::acceptKey(key) + "\r\n\r\n");
        // The socket is the viewer's from here on; this object goes.
        m_gone = true;
        for (QTimer *timer : {&m_requestTimer, &m_idleTimer, &m_stallTimer, &m_lingerTimer})
            timer->stop();
        m_socket->disconnect(this);
        auto *viewer = new ViewerSocket(m_socket, std::move(m_in), &m_server);
        m_server.m_viewers.addViewer(viewer);
        deleteLater();
        return false;
    }

    void answer(int status, const QByteArray &body, const QByteArray &headers, bool headOnly, bool close)
    {
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) + "\r\n";
        bytes += SECURITY_HEADERS;
        if (!headers.contains("Content-Type"))
            bytes += "Content-Type: text/plain; charset=utf-8\r\n";
        bytes += headers;
        bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (close)
            bytes += "Connection: close\r\n";
        bytes += "\r\n";
        if (!headOnly)
            bytes += body;
        m_socket->write(bytes);
        m_stallTimer.start(BoardServer::STALL_MS);
        if (close)
            startClosing();
    }

    void startClosing()
    {
        m_closing = true;
        m_requestTimer.stop();
        m_idleTimer.stop();
        m_lingerTimer.start(LINGER_MS + BoardServer::STALL_MS);
        written();
    }

    void written()
    {
        if (m_gone)
            return;
        if (unsentBytes(m_socket) > 0) {
            m_stallTimer.start(BoardServer::STALL_MS);
            if (unsentBytes(m_socket) <= BoardServer::MAX_UNSENT_BYTES && !m_closing)
                QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
            return;
        }
        m_stallTimer.stop();
        if (m_closing) {
            // All is sent: the peer sees the end, and what it still sends is dropped a while.
            if (!m_shutDown) {
                m_shutDown = true;
                ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
                m_lingerTimer.start(LINGER_MS);
            }
            return;
        }
        if (m_in.isEmpty())
            m_idleTimer.start(BoardServer::IDLE_MS);
        // Requests left unread while the answers waited.
        QMetaObject::invokeMethod(this, &HttpConnection::process, Qt::QueuedConnection);
    }

    BoardServer &m_server;
    QTcpSocket *m_socket;
    QHostAddress m_peer;
    QByteArray m_in;
    QTimer m_requestTimer; // a request's head must be whole by then
    QTimer m_idleTimer;    // a keep-alive connection between requests
    QTimer m_stallTimer;   // answers that do not move
    QTimer m_lingerTimer;  // the end of a closing connection
    bool m_closing = false;
    bool m_shutDown = false;
    bool m_gone = false;
    qint64 m_lingered = 0;
};

BoardServer::BoardServer(AccessPolicy policy, ViewerHub &viewers, QObject *parent)
    : QObject(parent), m_policy(std::move(policy)), m_viewers(viewers)
{
    // The page's files are in the program: the table of paths is made once, nothing is looked
    // up on a disk.
    QDirIterator files(QStringLiteral(":/page"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString resource = files.next();
        QFile file(resource);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString path = resource.mid(QStringLiteral(":/page").size());
        m_files.insert(path.toUtf8(), File{mimeTypeOf(path), file.readAll(), {}});
    }
    if (m_files.contains("/index.html"))
        m_files.insert("/", m_files.value("/index.html"));
}

BoardServer::~BoardServer()
{
    // The connections go first, while the counts they leave are still here.
    const QList<QObject *> children = this->children();
    for (QObject *child : children)
        if (child != m_listener)
            delete child;
}

bool BoardServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    m_listener = new Listener(this);
    connect(m_listener, &Listener::accepted, this, &BoardServer::accept);
    connect(m_listener, &Listener::acceptFailed, this, [this](const QString &reason) {
        emit connectionRefused(QStringLiteral("cannot accept connections: %1 (%2 open); trying again")
                                   .arg(reason)
                                   .arg(m_connections));
    });
    return m_listener->listen(address, port, error);
}

quint16 BoardServer::serverPort() const
{
    return m_listener ? m_listener->port() : 0;
}

void BoardServer::addGeneratedFile(const QString &path, const QByteArray &mimeType, std::function<QByteArray()> make)
{
    m_files.insert(path.toUtf8(), File{mimeType, QByteArray(), std::move(make)});
}

const BoardServer::File *BoardServer::file(const QByteArray &path)
{
    const auto it = m_files.find(path);
    if (it == m_files.end())
        return nullptr;
    File &file = it.value();
    if (file.data.isEmpty() && file.make)
        file.data = file.make();
    return &file;
}

void BoardServer::accept(int fd, const QHostAddress &peer)
{
    const QByteArray key = peerKey(peer);
    int &fromPeer = m_perPeer[key];
    if (m_connections >= m_maxConnections || fromPeer >= MAX_CONNECTIONS_PER_PEER) {
        const QString reason = m_connections >= m_maxConnections
                                   ? QStringLiteral("%1 connections open").arg(m_connections)
                                   : QStringLiteral("%1 connections from this address").arg(fromPeer);
        if (fromPeer == 0)
            m_perPeer.erase(key);
        // Reset at once: nothing of it stays, in here or in the kernel.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        emit connectionRefused(QStringLiteral("reset a connection from %1: %2").arg(peer.toString(), reason));
        return;
    }
    // A fixed send buffer instead of one the kernel grows to megabytes for a peer that does not
    // read: what waits for such a peer shows in unsentBytes, where the bounds see it.
    const int sendBuffer = static_cast<int>(KERNEL_SEND_BUFFER);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    QTcpSocket *socket = m_tls ? new QSslSocket : new QTcpSocket;
    if (!socket->setSocketDescriptor(fd)) {
        delete socket;
        ::close(fd);
        if (fromPeer == 0)
            m_perPeer.erase(key);
        return;
    }
    ++m_connections;
    ++fromPeer;
    connect(socket, &QObject::destroyed, this, [this, key] {
        --m_connections;
        const auto it = m_perPeer.find(key);
        if (it != m_perPeer.end() && --it->second <= 0)
            m_perPeer.erase(it);
    });
    new HttpConnection(*this, socket, peer);
    if (auto *tls = qobject_cast<QSslSocket *>(socket)) {
        tls->setSslConfiguration(*m_tls);
        tls->startServerEncryption();
    }
}

void BoardServer::refuseSocket(const QHostAddress &peer, const QString &reason)
{
    m_lastRefusal = reason;
    emit socketRefused(QStringLiteral("%1: %2").arg(peer.toString(), reason));
}

} // namespace web
