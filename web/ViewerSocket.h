// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server's side of one viewer's WebSocket, on a connection whose handshake the server has
// answered. It reads frames only as they are needed and at most one message of
// MAX_MESSAGE_BYTES, answers pings and the close handshake, and closes the connection, with the
// RFC's code, on any frame a client must not send (unmasked ones included). Whatever it writes
// (states, pongs, close frames) counts in bytesToWrite(); once that passes MAX_UNSENT_BYTES the
// peer is not reading and the connection is reset. The owner may stop the reading for a while
// (setReading): the messages then wait in the network, not here. The object deletes itself once
// its connection is gone; `disconnected` comes once, before that.

#include "web/WebSocketFrames.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QTcpSocket;

namespace web {

class ViewerSocket : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 MAX_UNSENT_BYTES = 1024 * 1024;
    // How long a closing connection waits for the peer's close frame.
    static constexpr int CLOSE_WAIT_MS = 2000;

    // Takes the socket (and the bytes already read after the handshake).
    ViewerSocket(QTcpSocket *socket, QByteArray alreadyRead, QObject *parent = nullptr);
    ~ViewerSocket() override;

    void sendText(const QByteArray &utf8);
    // Sends a close frame; the connection ends once the peer answers it or CLOSE_WAIT_MS passed.
    void close(std::uint16_t code, const QString &reason);
    void setReading(bool reading);

    bool isOpen() const { return m_state == State::Open; }
    qint64 bytesToWrite() const;
    const QHostAddress &peerAddress() const { return m_peer; }

signals:
    void textReceived(const QByteArray &utf8);
    void binaryReceived();
    void bytesWritten();
    void disconnected();

private:
    enum class State { Open, Closing, Gone };

    void process();
    bool write(const QByteArray &bytes);
    void finish();

    QTcpSocket *m_socket;
    QHostAddress m_peer;
    QByteArray m_in;
    websocket::FrameReader m_reader;
    State m_state = State::Open;
    bool m_reading = true;
    bool m_processQueued = false;
    bool m_discarding = false;
    QTimer m_closeWait;
};

} // namespace web
