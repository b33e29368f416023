#include "extapps/MailBoxClient.h"

#include "extapps/Message.h"
#include "extapps/TransportMailBox.h"

namespace vlmExtApps {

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
    // A disconnect from the session's thread while the post runs only drops our reference; the
    // wrapper lives until this post is done with it.
    const std::shared_ptr<vlmExtAppsTransportLayer::MailBox> transport = currentTransport();
    if (!transport || !transport->isAlive())
        return false;
    transport->postMessage(message.toRaw());
    return true;
}

void MailBoxClient::disconnect()
{
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> dropped;
    MutexGuard guard(m_transportLock);
    dropped.swap(m_transport);
}

} // namespace vlmExtApps
