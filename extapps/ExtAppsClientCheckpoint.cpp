// SPDX-License-Identifier: GPL-3.0-or-later
// The session's side of checkpoint, restore and restart: its participants, and withdrawing
// everything from the simulation and setting it up again on the new connection.

#include "extapps/ExtAppsClient.h"

#include "extapps/CRHandler.h"
#include "extapps/CallBack.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/KeptPosts.h"
#include "extapps/RemoteMessageHandler.h"
#include "extapps/TransportExtApps.h"
#include "discovery/Middleware.h"
#include "discovery/GenericException.h"
#include "discovery/Reachability.h"
#include "discovery/ServiceRegistryClient.h"
#include "support/MemoryMappedFile.h"

#include "HVNameServicePhysicalLayer.hh"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace vlmExtApps {

namespace {

constexpr int NAME_SERVICE_WAIT_TRIES = 2000;
constexpr auto NAME_SERVICE_WAIT_PAUSE = std::chrono::milliseconds(50);
constexpr std::uint32_t NAME_SERVICE_PROBE_TIMEOUT_MS = 1000;

void reportLostConnection(const char *reason)
{
    if (reason)
        std::fprintf(stderr, "\nFATAL ERROR: Lost connection to simulation during Checkpoint Restore procedure.\n%s\n",
                     reason);
    else
        std::fprintf(stderr, "\nFATAL ERROR: Lost connection to simulation during Checkpoint Restore procedure.\n");
}

// A restarted simulation registers its name service a little after its registry answers.
void waitForNameService(const std::string &registrySIOR)
{
    // Text that names no object can never answer yes; asking it 2000 times only wastes time.
    CORBA::Object_var registry = nVelmora::stringToObject(registrySIOR);
    if (CORBA::is_nil(registry))
        return;
    for (int attempt = 0; attempt < NAME_SERVICE_WAIT_TRIES; ++attempt) {
        if (nVelmora::isServiceAvailable(registrySIOR, "HVNameService"))
            return;
        // A simulation that died meanwhile never registers it: this runs in an upcall that nothing
        // can stop, and the bridge's watch and its end wait for it.
        if (nVelmora::probeLiveness(registrySIOR, NAME_SERVICE_PROBE_TIMEOUT_MS, std::string(), 0) ==
            nVelmora::Liveness::Gone)
            return;
        std::this_thread::sleep_for(NAME_SERVICE_WAIT_PAUSE);
    }
}

} // namespace

bool ExtAppsClient::addCheckpointRestoreClient(CheckpointRestoreClient *client)
{
    MutexGuard guard(m_mutex);
    // Only a participant constructed with this session and not withdrawn: its destruction takes
    // it out again.
    if (m_suspended || m_attachedClients.count(client) == 0 || m_checkpointRestoreClients.count(client) != 0)
        return false;
    if (m_crHandler)
        m_crHandler->setDisableCheckpointing("");
    m_checkpointRestoreClients.insert(client);
    return true;
}

bool ExtAppsClient::removeCheckpointRestoreClient(CheckpointRestoreClient *client)
{
    {
        MutexGuard guard(m_mutex);
        if (m_suspended || m_checkpointRestoreClients.erase(client) == 0)
            return false;
    }
    // Out of the set, no walk picks it up again; a call already running on another thread is
    // waited for, without the session lock, which that call may need.
    waitForCallsOn(client);
    return true;
}

void ExtAppsClient::attachCheckpointRestoreClient(CheckpointRestoreClient *client,
                                                  const std::shared_ptr<ParticipantLink> &link)
{
    MutexGuard guard(m_mutex);
    m_attachedClients[client] = link;
}

void ExtAppsClient::withdrawCheckpointRestoreClient(CheckpointRestoreClient *client)
{
    {
        MutexGuard guard(m_mutex);
        m_checkpointRestoreClients.erase(client);
        m_attachedClients.erase(client);
    }
    waitForCallsOn(client);
}

void ExtAppsClient::waitForCallsOn(CheckpointRestoreClient *client)
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> state(m_callStateLock);
    // A client that removes itself from within its own call does not wait for that call.
    m_callEnded.wait(state, [&] {
        const auto calls = m_clientsInCall.equal_range(client);
        for (auto it = calls.first; it != calls.second; ++it)
            if (it->second != self)
                return false;
        return true;
    });
}

void ExtAppsClient::clientReady(CheckpointRestoreClient *)
{
    MutexGuard guard(m_mutex);
    if (m_crHandler)
        m_crHandler->clientReady();
}

void ExtAppsClient::forEachCheckpointRestoreClient(const std::function<void(CheckpointRestoreClient &)> &call)
{
    const std::thread::id self = std::this_thread::get_id();
    CheckpointRestoreClient *previous = nullptr;
    for (;;) {
        CheckpointRestoreClient *next = nullptr;
        {
            // Picked and marked in one step under the session lock, so a removal either takes
            // it out before it is picked or sees it marked and waits for the call.
            MutexGuard guard(m_mutex);
            const auto found = previous ? m_checkpointRestoreClients.upper_bound(previous)
                                        : m_checkpointRestoreClients.begin();
            if (found == m_checkpointRestoreClients.end())
                return;
            next = *found;
            std::lock_guard<std::mutex> state(m_callStateLock);
            m_clientsInCall.emplace(next, self);
        }
        // Only the address is used from here on: the client may remove itself in this call.
        previous = next;
        struct Unmark
        {
            ExtAppsClient &session;
            CheckpointRestoreClient *client;
            std::thread::id self;
            ~Unmark()
            {
                std::lock_guard<std::mutex> state(session.m_callStateLock);
                const auto calls = session.m_clientsInCall.equal_range(client);
                for (auto it = calls.first; it != calls.second; ++it) {
                    if (it->second == self) {
                        session.m_clientsInCall.erase(it);
                        break;
                    }
                }
                session.m_callEnded.notify_all();
            }
        } unmark{*this, next, self};
        call(*next);
    }
}

// Broker thread.
void ExtAppsClient::suspend()
{
    MutexGuard guard(m_mutex);
    // Before any handle is disconnected, so that no post finds a disconnected handle while
    // keeping is still off.
    m_keptPosts->startKeeping();
    if (m_transport) {
        for (const auto &entry : m_subscriptions)
            m_transport->unsubscribe(entry.second.subscriptionName, entry.second.callBack->getSIOR());
        // Only timers still to come are cancelled; those that fired are forgotten.
        if (std::any_of(m_timers.begin(), m_timers.end(), [](const auto &entry) { return !entry.second.periodic; }))
            forgetFiredTimers(m_transport->getCurrentTime());
        for (const auto &entry : m_timers)
            m_transport->cancelTimer(entry.second.simulationTimerId);
        for (MailBoxClient *mailBox : m_openedMailBoxes)
            mailBox->disconnect();
        for (const auto &entry : m_createdMailBoxes)
            m_transport->destroyMailBox(entry.first);
        for (auto &entry : m_commandProcessors)
            destroyProcessorInSimulation(*entry.second);
        m_sharedMemories.clear();
    }
    m_suspended = true;
    m_transport.reset();
}

// Broker thread.
bool ExtAppsClient::reconnect(const std::string &simulationSIOR)
{
    return leaveSuspension(simulationSIOR, false);
}

void ExtAppsClient::reconnectAndReestablish(const std::string &simulationSIOR)
{
    leaveSuspension(simulationSIOR, true);
}

bool ExtAppsClient::leaveSuspension(const std::string &simulationSIOR, bool reestablishToo)
{
    {
        MutexGuard guard(m_mutex);
        if (!m_suspended)
            return false;
    }
    // Without the session lock: the wait may take long, and meanwhile the session stays
    // suspended, so the application's calls are refused at once rather than held up.
    waitForNameService(simulationSIOR);

    // One hold of the lock from here to the end of reestablish: an application call in between
    // would find the session connected but nothing set up again yet.
    MutexGuard guard(m_mutex);
    if (!m_suspended)
        return false; // another end reconnected meanwhile
    // Whatever happens below, the session leaves suspension: without a transport every guarded
    // operation fails instead of waiting for a connection that may never come.
    m_suspended = false;
    if (!connectToSimulation(simulationSIOR)) {
        abandonKeptPosts("the connection to the simulation was lost");
        return false;
    }
    ++m_connection;
    if (reestablishToo)
        reestablish();
    return true;
}

bool ExtAppsClient::connectToSimulation(const std::string &simulationSIOR)
{
    std::unique_ptr<vlmExtAppsTransportLayer::ExtApps> transport;
    try {
        CORBA::Object_var object = nVelmora::lookupService(simulationSIOR, "HVNameService");
        HVNameServicePhysicalLayer::NameService_var nameService =
            HVNameServicePhysicalLayer::NameService::_narrow(object);
        if (CORBA::is_nil(nameService)) {
            reportLostConnection(nullptr);
            return false;
        }
        CORBA::Long errorCode = 0;
        CORBA::String_var extAppsSIOR = nameService->getSIOR("vlmExtApps", errorCode);
        transport.reset(vlmExtAppsTransportLayer::ExtApps::fromSIOR(extAppsSIOR.in()));
    } catch (const nVelmora::GenericException &e) {
        reportLostConnection(e.what());
        return false;
    } catch (...) {
        // A broker failure of the look-up or of getSIOR: the simulation is as lost as above.
        reportLostConnection(nullptr);
        return false;
    }
    if (!transport) {
        reportLostConnection(nullptr);
        return false;
    }
    m_transport = std::move(transport);
    return true;
}

// Broker thread.
void ExtAppsClient::reestablish()
{
    MutexGuard guard(m_mutex);
    if (!m_transport)
        return;

    // A record made on this connection already (between reconnect and now) is not set up twice.
    for (auto &entry : m_subscriptions) {
        SubscriptionRecord &subscription = entry.second;
        if (subscription.connection == m_connection)
            continue;
        m_transport->subscribe(subscription.subscriptionName, subscription.callBack->getSIOR());
        subscription.connection = m_connection;
    }

    const bool hasOneShotTimer = std::any_of(m_timers.begin(), m_timers.end(), [this](const auto &entry) {
        return !entry.second.periodic && entry.second.connection != m_connection;
    });
    const std::uint64_t now = hasOneShotTimer ? m_transport->getCurrentTime() : 0;
    // A one-shot timer due before now fired in the old simulation, or will never fire in the new
    // one: it is forgotten rather than set up again.
    if (hasOneShotTimer)
        forgetFiredTimers(now);
    for (auto &entry : m_timers) {
        TimerRecord &timer = entry.second;
        if (timer.connection == m_connection)
            continue;
        timer.connection = m_connection;
        if (timer.periodic)
            timer.simulationTimerId = m_transport->requestPeriodicTimer(timer.timeValue, timer.callBack->getSIOR());
        else
            timer.simulationTimerId =
                m_transport->requestOneShotTimer(timer.timeValue - now, timer.callBack->getSIOR());
    }

    for (MailBoxClient *mailBox : m_openedMailBoxes)
        mailBox->connect(m_transport->getMailBoxSIOR(mailBox->getName()));

    for (auto &entry : m_createdMailBoxes) {
        CreatedMailBoxRecord &mailBox = entry.second;
        if (mailBox.connection == m_connection)
            continue;
        m_transport->createMailBox(entry.first, mailBox.handler->getSIOR(), mailBox.creationValue);
        mailBox.connection = m_connection;
    }

    for (auto &entry : m_commandProcessors)
        createProcessorInSimulation(*entry.second);

    deliverKeptPosts();
}

} // namespace vlmExtApps
