// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/ExtAppsClient.h"

#include "extapps/CRHandler.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/KeptPosts.h"
#include "extapps/Message.h"
#include "extapps/PollingDecorators.h"
#include "extapps/TransportExtApps.h"
#include "support/MemoryMappedFile.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace vlmExtApps {

ExtAppsClient::ExtAppsClient(const std::string &extAppsSIOR, const std::string &clientClassName,
                             const std::string &clientText)
    : m_keptPosts(std::make_unique<KeptPosts>())
{
    m_transport.reset(vlmExtAppsTransportLayer::ExtApps::fromSIOR(extAppsSIOR));

    m_callBackDone = std::make_unique<Semaphore>();
    m_callBackRequest = std::make_unique<Semaphore>();
    m_commandDone = std::make_unique<Semaphore>();
    m_commandRequest = std::make_unique<Semaphore>();

    try {
        m_crHandler = CRHandler::create(this, clientClassName, clientText);
    } catch (const std::exception &e) {
        m_crHandler = nullptr;
        std::fprintf(stderr,
                     "WARNING: unable to connect to Checkpoint/Restore service inside the simulation.\n"
                     "         Using the Checkpoint/Restore facility of the simulation may cause this "
                     "application to crash or misbehave.\n"
                     "         The following problem occured: %s\n",
                     e.what());
    }
}

ExtAppsClient::~ExtAppsClient()
{
    // The handler goes first, without the session lock: a notification under way may still need
    // the lock, and withdrawing the handler waits for it. A clientReady meanwhile finds no handler.
    CRHandler *handler = nullptr;
    {
        MutexGuard guard(m_mutex);
        std::swap(handler, m_crHandler);
    }
    if (handler)
        CRHandler::destroy(handler);
    // Participants that outlive the session (removed, refused while suspended, or simply
    // destroyed later) call it no more; a call of theirs under way may need the session lock.
    std::map<CheckpointRestoreClient *, std::shared_ptr<ParticipantLink>> attached;
    {
        MutexGuard guard(m_mutex);
        attached.swap(m_attachedClients);
    }
    for (const auto &entry : attached)
        entry.second->cut();
    // Decorators are withdrawn from the broker when they are deleted, which waits for their
    // running upcalls; a broker thread parked in a hand-over must be let go first.
    releaseHandOvers();
    m_callBackDecorators.clear();
    m_processorDecorators.clear();

    MutexGuard guard(m_mutex);
    m_checkpointRestoreClients.clear();
    m_transport.reset();
    m_sharedMemories.clear();
    abandonKeptPosts("the session ended");
    // The handles were valid for the session's life, which ends here.
    for (MailBoxClient *mailBox : m_openedMailBoxes)
        delete mailBox;
    m_openedMailBoxes.clear();
}

bool ExtAppsClient::usableUnstarted() const
{
    return !m_suspended && m_transport;
}

bool ExtAppsClient::usable() const
{
    return m_started && usableUnstarted();
}

bool ExtAppsClient::start(CallBackMode mode)
{
    MutexGuard guard(m_mutex);
    if (m_suspended || m_started)
        return false;
    m_callBackMode = mode;
    m_started = true;
    return true;
}

bool ExtAppsClient::stop()
{
    MutexGuard guard(m_mutex);
    const bool wasStarted = m_started;
    m_started = false;
    return wasStarted;
}

bool ExtAppsClient::isAlive()
{
    MutexGuard guard(m_mutex);
    if (m_suspended)
        return true;
    return m_transport && m_transport->isAlive();
}

std::optional<bool> ExtAppsClient::isClientClassRegistered()
{
    // The handler lives as long as the session; the call goes without the lock, which a
    // notification running meanwhile may need.
    CRHandler *handler = nullptr;
    {
        MutexGuard guard(m_mutex);
        handler = m_crHandler;
    }
    return handler ? handler->isClassListed() : std::nullopt;
}

bool ExtAppsClient::getPropertyStringValue(const std::string &name, std::string &value)
{
    MutexGuard guard(m_mutex);
    return usable() && m_transport->getPropertyStringValue(name, value);
}

bool ExtAppsClient::getPropertyIntValue(const std::string &name, int &value)
{
    MutexGuard guard(m_mutex);
    std::int32_t received = 0;
    if (!usable() || !m_transport->getPropertyIntValue(name, received))
        return false;
    value = received;
    return true;
}

bool ExtAppsClient::getPropertyBoolValue(const std::string &name, bool &value)
{
    MutexGuard guard(m_mutex);
    return usable() && m_transport->getPropertyBoolValue(name, value);
}

bool ExtAppsClient::getPropertyDoubleValue(const std::string &name, double &value)
{
    MutexGuard guard(m_mutex);
    return usable() && m_transport->getPropertyDoubleValue(name, value);
}

bool ExtAppsClient::postMessage(const std::string &mailBoxName, const Message &message)
{
    MutexGuard guard(m_mutex);
    return usable() && m_transport->postMessage(mailBoxName, message.toRaw());
}

std::uint64_t ExtAppsClient::getCurrentTime()
{
    MutexGuard guard(m_mutex);
    return usable() ? m_transport->getCurrentTime() : 0;
}

std::int32_t ExtAppsClient::getSimRunState()
{
    MutexGuard guard(m_mutex);
    if (m_suspended)
        return 4;
    return usable() ? m_transport->getSimRunState() : 0;
}

std::string ExtAppsClient::getCurrentCaller()
{
    MutexGuard guard(m_mutex);
    return usable() ? m_transport->getCurrentCaller() : std::string();
}

std::string ExtAppsClient::getSimControlRootSIOR()
{
    MutexGuard guard(m_mutex);
    return usableUnstarted() ? m_transport->getSimControlRootSIOR() : std::string();
}

std::int32_t ExtAppsClient::getErrorCode()
{
    MutexGuard guard(m_mutex);
    return usableUnstarted() ? m_transport->getErrorCode() : 0;
}

void ExtAppsClient::clearErrorCode()
{
    MutexGuard guard(m_mutex);
    if (usableUnstarted())
        m_transport->clearErrorCode();
}

namespace {

using Collect = void (vlmExtAppsTransportLayer::ExtApps::*)(std::vector<std::string> &);

// The list goes out empty; a failed call leaves it empty.
std::uint32_t collectInto(vlmExtAppsTransportLayer::ExtApps &transport, Collect collect,
                          std::vector<std::string> &list)
{
    list.clear();
    (transport.*collect)(list);
    return static_cast<std::uint32_t>(list.size());
}

} // namespace

std::uint32_t ExtAppsClient::collectProperties(std::vector<std::string> &list)
{
    MutexGuard guard(m_mutex);
    return usable() ? collectInto(*m_transport, &vlmExtAppsTransportLayer::ExtApps::collectProperties, list) : 0;
}

std::uint32_t ExtAppsClient::collectSharedMemories(std::vector<std::string> &list)
{
    MutexGuard guard(m_mutex);
    return usable() ? collectInto(*m_transport, &vlmExtAppsTransportLayer::ExtApps::collectSharedMemories, list) : 0;
}

std::uint32_t ExtAppsClient::collectMailBoxes(std::vector<std::string> &list)
{
    MutexGuard guard(m_mutex);
    return usable() ? collectInto(*m_transport, &vlmExtAppsTransportLayer::ExtApps::collectMailBoxes, list) : 0;
}

std::uint32_t ExtAppsClient::collectNotifications(std::vector<std::string> &list)
{
    MutexGuard guard(m_mutex);
    return usable() ? collectInto(*m_transport, &vlmExtAppsTransportLayer::ExtApps::collectNotifications, list) : 0;
}

} // namespace vlmExtApps
