// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The server's listening socket, accepting by itself instead of through QTcpServer so that a
// failing accept (no file descriptors left) stops accepting for ACCEPT_RETRY_MS instead of waking
// the event loop again at once: the waiting connections stay in the kernel's queue meanwhile.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

namespace web {

class Listener : public QObject
{
    Q_OBJECT

public:
    static constexpr int ACCEPT_RETRY_MS = 250;

    explicit Listener(QObject *parent = nullptr);
    ~Listener() override;

    // IPv6 addresses only for IPv6 ("[::]" is not also IPv4). *error says why not.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_port; }

signals:
    // A new connection's descriptor (non-blocking, close-on-exec), now the receiver's.
    void accepted(int fd, const QHostAddress &peer);
    // An accept failed for want of resources; accepting resumes after ACCEPT_RETRY_MS.
    void acceptFailed(const QString &reason);

private:
    void acceptPending();

    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_retry;
};

} // namespace web
