#pragma once
// `boardctl serve`'s server: the page's files (built in as Qt resources, under ":/page") over HTTP
// and the viewers' WebSocket at SOCKET_PATH, on one port. Only the page's own paths are served,
// anything else is 404; with an access token every request must carry it (else 403), and a
// WebSocket is taken only from the server's own page (AccessPolicy).

#include "web/AccessPolicy.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QMap>

#include <functional>

namespace web {

class ViewerHub;

class BoardServer : public QAbstractHttpServer
{
    Q_OBJECT

public:
    static constexpr const char *SOCKET_PATH = "/socket";

    BoardServer(AccessPolicy policy, ViewerHub &viewers, QObject *parent = nullptr);

    // An extra file served at `path` ("/board.png"), made when first asked for.
    void addGeneratedFile(const QString &path, const QByteArray &mimeType, std::function<QByteArray()> make);

    // Why a socket was refused, the last time one was (for the log and tests).
    const QString &lastRefusal() const { return m_lastRefusal; }

signals:
    void socketRefused(const QString &reason);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    struct File
    {
        QByteArray mimeType;
        QByteArray data;
        std::function<QByteArray()> make;
    };

    void takeSockets();

    AccessPolicy m_policy;
    ViewerHub &m_viewers;
    QMap<QString, File> m_files;
    QString m_lastRefusal;
};

} // namespace web
