// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/ViewerSocket.h"

#include "web/Protocol.h"
#include "web/Sockets.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace web {

namespace {

// What is read from the network at a time: one whole largest message and its frame's header.
constexpr qint64 READ_CHUNK = MAX_MESSAGE_BYTES + 16;

} // namespace

// The peer's address is read here once, so peerAddress() still answers after the connection is
// gone. The bytes left over from the handshake become the start of m_in, ahead of whatever
// process() reads later.
ViewerSocket::ViewerSocket(QTcpSocket *socket, QByteArray alreadyRead, QObject *parent)
    : QObject(parent), m_socket(socket), m_peer(socket->peerAddress()), m_in(std::move(alreadyRead)),
      m_reader(MAX_MESSAGE_BYTES)
{
    m_socket->setParent(this);
    // With this limit Qt stops taking bytes from the network once a chunk waits unread, so while
    // reading is paused the peer is held back by TCP instead of filling memory.
    m_socket->setReadBufferSize(READ_CHUNK);
    connect(m_socket, &QTcpSocket::readyRead, this, &ViewerSocket::process);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &ViewerSocket::bytesWritten);
    if (auto *tls = qobject_cast<QSslSocket *>(m_socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, &ViewerSocket::bytesWritten);
    connect(m_socket, &QTcpSocket::disconnected, this, &ViewerSocket::finish);
    // Losing a connection can raise both this and disconnected; finish() ignores the second call.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::SslHandshakeFailedError)
            finish();
    });
    m_closeWait.setSingleShot(true);
    connect(&m_closeWait, &QTimer::timeout, this, [this] {
        resetConnection(m_socket);
        finish();
    });
    // Frames that came with the handshake.
    if (!m_in.isEmpty() || m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ViewerSocket::process, Qt::QueuedConnection);
}

ViewerSocket::~ViewerSocket()
{
    // Covers an owner deleting the object while it is still connected; after finish() the state is
    // Gone and nothing is emitted twice.
    if (m_state != State::Gone) {
        m_state = State::Gone;
        emit disconnected();
    }
}

qint64 ViewerSocket::bytesToWrite() const
{
    return m_state == State::Gone ? 0 : unsentBytes(m_socket);
}

void ViewerSocket::sendText(const QByteArray &utf8)
{
    if (m_state == State::Open)
        write(websocket::frame(websocket::Opcode::Text, utf8));
}

void ViewerSocket::close(std::uint16_t code, const QString &reason)
{
    if (m_state != State::Open)
        return;
    // Closing makes process() read on even while reading is paused, since the peer's close frame
    // may sit behind other messages. The timer starts before the write because a write that
    // overruns the bound calls finish(), which must find it running to stop it.
    m_state = State::Closing;
    m_closeWait.start(CLOSE_WAIT_MS);
    write(websocket::closeFrame(code, reason.toUtf8()));
    // The peer's close frame may already wait.
    QMetaObject::invokeMethod(this, &ViewerSocket::process, Qt::QueuedConnection);
}

void ViewerSocket::setReading(bool reading)
{
    m_reading = reading;
    // Bytes that already wait may bring no new readyRead, so process() is queued here. The flag
    // merges repeated calls into one, and queuing keeps process() from running inside the caller.
    if (reading && !m_processQueued && m_state != State::Gone) {
        m_processQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            m_processQueued = false;
            process();
        }, Qt::QueuedConnection);
    }
}

bool ViewerSocket::write(const QByteArray &bytes)
{
    // The bytes are queued first and measured afterwards. False means finish() has run, so the
    // caller must not go on with the socket.
    m_socket->write(bytes);
    if (unsentBytes(m_socket) <= MAX_UNSENT_BYTES)
        return true;
    // Whatever it is made of (states, pongs), a backlog this long is a peer that does not read.
    resetConnection(m_socket);
    finish();
    return false;
}

void ViewerSocket::process()
{
    using Kind = websocket::FrameReader::Event::Kind;
    if (m_discarding) {
        // After a frame that broke the rules nothing more is understood: what still comes is
        // read and dropped until the close frame is out and the connection ends.
        while (m_state == State::Closing && !m_socket->read(READ_CHUNK).isEmpty()) {
        }
        return;
    }
    // Checked again for each frame, because a receiver of textReceived may pause reading or close
    // in between; unread frames then stay in m_in.
    while (m_state != State::Gone && (m_reading || m_state == State::Closing)) {
        websocket::FrameReader::Event event = m_reader.next(m_in);
        if (event.kind == Kind::None) {
            const QByteArray more = m_socket->read(READ_CHUNK);
            if (more.isEmpty())
                return;
            m_in += more;
            continue;
        }
        switch (event.kind) {
        case Kind::Text:
            if (m_state == State::Open)
                emit textReceived(event.payload);
            break;
        case Kind::Binary:
            if (m_state == State::Open)
                emit binaryReceived();
            break;
        case Kind::Ping:
            if (m_state == State::Open && !write(websocket::frame(websocket::Opcode::Pong, event.payload)))
                return;
            break;
        case Kind::Pong:
            break;
        case Kind::Close:
            if (m_state == State::Open) {
                // The close handshake: the peer's code back, then the connection ends.
                m_state = State::Closing;
                // NO_CODE may not appear on the wire, so 1005 is answered with 1000, while 1001 is
                // echoed as 1001.
                const std::uint16_t code = event.code == websocket::NO_CODE ? std::uint16_t{websocket::NORMAL} : event.code;
                write(websocket::closeFrame(code, {}));
            }
            // The write above may have ended in finish(); the timer must not start again after
            // that.
            if (m_state != State::Gone) {
                m_closeWait.start(CLOSE_WAIT_MS);
                m_socket->disconnectFromHost();
            }
            return;
        case Kind::Error:
            // The reader repeats its error on every call, so parsing has to end here.
            m_discarding = true;
            if (m_state == State::Open) {
                m_state = State::Closing;
                if (!write(websocket::closeFrame(event.code, event.error)))
                    return;
            }
            m_closeWait.start(CLOSE_WAIT_MS);
            m_socket->disconnectFromHost();
            // Goes one level deep, into the discarding branch, to drop what has already arrived.
            process();
            return;
        case Kind::None:
            break;
        }
    }
}

void ViewerSocket::finish()
{
    if (m_state == State::Gone)
        return;
    // Set before abort(), which can emit disconnected at once and re-enter finish(). Deletion is
    // deferred because callers such as process() are still running on this object.
    m_state = State::Gone;
    m_closeWait.stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort();
    emit disconnected();
    deleteLater();
}

} // namespace web
