// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/MailBoxClient.h"

#include "extapps/ExtAppsClient.h"
#include "extapps/Message.h"
#include "extapps/TransportMailBox.h"

namespace vlmExtApps {

// Sends raw messages to a remote mailbox through a shared pointer that another thread may set or
// clear. Remote calls use a copy of the pointer taken under m_transportLock, so the lock is not
// held while they run. post sends at once, while postOrKeep leaves the decision to the session if
// there is one.
MailBoxClient::MailBoxClient(const std::string &name) : m_name(name) {}

MailBoxClient::~MailBoxClient() = default;

std::shared_ptr<vlmExtAppsTransportLayer::MailBox> MailBoxClient::currentTransport() const
{
    MutexGuard guard(m_transportLock);
    return m_transport;
}

void MailBoxClient::connect(const std::string &mailBoxSIOR)
{
    if (currentTransport())
        return;
    // The factory probes the mailbox remotely, so it runs outside the lock.
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> transport(
        vlmExtAppsTransportLayer::MailBox::fromSIOR(mailBoxSIOR));
    if (!transport)
        return;
    MutexGuard guard(m_transportLock);
    // Another connect may have finished while the factory ran; the first pointer stored stays, and
    // the surplus one is released after the guard.
    if (!m_transport)
        m_transport = std::move(transport);
}

bool MailBoxClient::isConnected()
{
    const std::shared_ptr<vlmExtAppsTransportLayer::MailBox> transport = currentTransport();
    return transport && transport->isAlive();
}

bool MailBoxClient::post(const Message &message)
{
    return send(message.toRaw(), true) != NOT_CONNECTED;
}

PostOutcome MailBoxClient::postOrKeep(const Message &message)
{
    const std::string raw = message.toRaw();
    if (m_session)
        return m_session->postOrKeep(*this, raw);
    // Without a session there is no queue to keep the post in, so a missing or dead transport
    // means refusal.
    switch (send(raw, true)) {
    case NOT_CONNECTED:
        return POST_REFUSED;
    case NO_REPLY:
        return POST_UNANSWERED;
    case REPLIED:
        break;
    }
    return POST_SENT;
}

MailBoxClient::SendResult MailBoxClient::send(const std::string &raw, bool probe)
{
    // A disconnect from the session's thread while the post runs only drops our reference; the
    // wrapper lives until this post is done with it.
    const std::shared_ptr<vlmExtAppsTransportLayer::MailBox> transport = currentTransport();
    if (!transport || (probe && !transport->isAlive()))
        return NOT_CONNECTED;
    return transport->postMessage(raw) ? REPLIED : NO_REPLY;
}

void MailBoxClient::disconnect()
{
    // Declared before the guard and so destroyed after it: if this is the last reference, the
    // wrapper is destroyed with the lock released.
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> dropped;
    MutexGuard guard(m_transportLock);
    dropped.swap(m_transport);
}

} // namespace vlmExtApps
