#include "web/BoardServer.h"

#include "web/ViewerHub.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

namespace web {

namespace {

constexpr int REFUSED_LINGER_MS = 5000;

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

QByteArray queryToken(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded).toUtf8();
}

} // namespace

BoardServer::BoardServer(AccessPolicy policy, ViewerHub &viewers, QObject *parent)
    : QAbstractHttpServer(parent), m_policy(std::move(policy)), m_viewers(viewers)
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
        m_files.insert(path, File{mimeTypeOf(path), file.readAll(), {}});
    }
    if (m_files.contains(QStringLiteral("/index.html")))
        m_files.insert(QStringLiteral("/"), m_files.value(QStringLiteral("/index.html")));
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &BoardServer::takeSockets);
}

void BoardServer::addGeneratedFile(const QString &path, const QByteArray &mimeType, std::function<QByteArray()> make)
{
    m_files.insert(path, File{mimeType, QByteArray(), std::move(make)});
}

bool BoardServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // A WebSocket handshake is answered by the WebSockets module once this returns; the socket is
    // then checked in takeSockets, before it is read from or written to.
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto it = m_files.find(request.url().path());
    if (it == m_files.end()) {
        responder.write("not found\n", "text/plain", QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Get && request.method() != QHttpServerRequest::Method::Head) {
        responder.write("only GET\n", "text/plain", QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    const QByteArray token = queryToken(request.url());
    if (!m_policy.tokenAccepted(token, request.value("cookie"))) {
        responder.write("forbidden: this board needs the access token of the URL that boardctl serve printed\n",
                        "text/plain", QHttpServerResponder::StatusCode::Forbidden);
        return true;
    }
    File &file = it.value();
    if (file.data.isEmpty() && file.make)
        file.data = file.make();
    const QByteArray length = QByteArray::number(file.data.size());
    if (m_policy.tokenRequired() && !token.isEmpty()) {
        responder.write(file.data,
                        {{"Content-Type", file.mimeType},
                         {"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Set-Cookie", m_policy.tokenCookie()}},
                        QHttpServerResponder::StatusCode::Ok);
    } else {
        responder.write(file.data,
                        {{"Content-Type", file.mimeType}, {"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}},
                        QHttpServerResponder::StatusCode::Ok);
    }
    return true;
}

void BoardServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket).write("not found\n", "text/plain", QHttpServerResponder::StatusCode::NotFound);
}

void BoardServer::takeSockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        const QNetworkRequest request = socket->request();
        QString refusal;
        if (request.url().path() != QLatin1String(SOCKET_PATH))
            refusal = QStringLiteral("no WebSocket at %1").arg(request.url().path().left(100));
        else if (!m_policy.tokenAccepted(queryToken(request.url()), request.rawHeader("Cookie")))
            refusal = QStringLiteral("wrong or missing access token");
        else
            refusal = m_policy.originRefusal(request.rawHeader("Origin"), request.rawHeader("Host"));
        if (refusal.isEmpty()) {
            m_viewers.addViewer(std::move(socket));
            continue;
        }
        m_lastRefusal = refusal;
        emit socketRefused(refusal);
        QWebSocket *refused = socket.release();
        connect(refused, &QWebSocket::disconnected, refused, &QObject::deleteLater);
        // Also when the peer never answers the close.
        QTimer::singleShot(REFUSED_LINGER_MS, refused, &QObject::deleteLater);
        refused->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal.left(120));
    }
}

} // namespace web
