// SPDX-License-Identifier: GPL-3.0-or-later
// The operations of the session that set something up in the simulation and keep a record of
// it, so that it can be withdrawn and set up again around a checkpoint, restore or restart.

#include "extapps/ExtAppsClient.h"

#include "extapps/CRHandler.h"
#include "extapps/CallBack.h"
#include "extapps/PollingDecorators.h"
#include "extapps/RemoteCommandProcessor.h"
#include "extapps/RemoteMessageHandler.h"
#include "extapps/TransportExtApps.h"
#include "support/MemoryMappedFile.h"

namespace vlmExtApps {

namespace {

// The simulation's answer for a timer it could not set up.
constexpr std::uint32_t NO_SIMULATION_TIMER = 0xFFFFFFFFu;

} // namespace

// In polled mode the simulation is given a decorator that hands the call to the polling thread.
// One decorator per callback, so a second registration of the same callback reuses it. fresh
// tells whether the decorator was made for this registration.
CallBack *ExtAppsClient::callBackToRegister(CallBack *callBack, bool &fresh)
{
    // Cleared before the first return, so a caller given back an undecorated callback never asks
    // dropFreshDecorator to remove anything.
    fresh = false;
    if (!callBack || m_callBackMode != POLLED_CALLBACKS)
        return callBack;
    // For a callback seen for the first time, operator[] inserts an empty slot that is filled in
    // place below. If construction throws, the catch erases the slot again, because
    // dropFreshDecorator dereferences whatever it finds in this map.
    std::unique_ptr<PollingCallBackDecorator> &decorator = m_callBackDecorators[callBack];
    if (!decorator) {
        try {
            decorator = std::make_unique<PollingCallBackDecorator>(this, callBack);
            fresh = true;
        } catch (...) {
            // The broker refused the servant; nothing was handed to the simulation.
            m_callBackDecorators.erase(callBack);
            // Callers have ruled out a null callback beforehand, so a null result can only mean
            // that the decorator could not be made.
            return nullptr;
        }
    }
    return decorator.get();
}

// The registration that made the decorator failed: the application still owns its callback
// and may delete it, so the decorator goes without it.
void ExtAppsClient::dropFreshDecorator(CallBack *callBack, bool fresh)
{
    // A decorator that existed before this registration may already serve another subscription or
    // timer, whose record points to it.
    if (!fresh)
        return;
    const auto found = m_callBackDecorators.find(callBack);
    if (found == m_callBackDecorators.end())
        return;
    // This is the decorator's own release, not that of the unique_ptr: the erase that follows
    // still deletes the decorator.
    found->second->release();
    m_callBackDecorators.erase(found);
}

// Returns the id of the new record, or 0 on failure. The record keeps a bare pointer to the
// registered callback, and suspend and reestablish ask it for its SIOR again, so the callback has
// to outlive the record.
std::uint32_t ExtAppsClient::subscribe(const std::string &subscriptionName, CallBack *callBack)
{
    MutexGuard guard(m_mutex);
    if (!usable() || !callBack)
        return 0;
    bool fresh = false;
    CallBack *registered = callBackToRegister(callBack, fresh);
    if (!registered)
        return 0;
    // The simulation is asked first and the record made only on success, so reestablish never
    // repeats a subscription that was refused.
    if (!m_transport->subscribe(subscriptionName, registered->getSIOR())) {
        dropFreshDecorator(callBack, fresh);
        return 0;
    }
    const std::uint32_t id = m_nextSubscriptionId++;
    // The connection number is what reestablish compares. A record made under connection 3 is
    // subscribed again once m_connection is 4 and then stamped 4, while one already stamped 4 is
    // skipped.
    m_subscriptions[id] = SubscriptionRecord{subscriptionName, registered, m_connection};
    return id;
}

bool ExtAppsClient::unsubscribe(const std::string &subscriptionName, std::uint32_t id)
{
    MutexGuard guard(m_mutex);
    if (!usable())
        return false;
    const auto found = m_subscriptions.find(id);
    // The record holds the callback that was actually registered, in polled mode the decorator, so
    // its SIOR is the one to name here rather than that of the application's callback.
    const std::string callBackSIOR = found != m_subscriptions.end() ? found->second.callBack->getSIOR() : std::string();
    return m_transport->unsubscribe(subscriptionName, callBackSIOR);
}

// Common path of both timer kinds. Returns a local id, or -1 on failure.
std::int32_t ExtAppsClient::requestTimer(bool periodic, std::uint64_t value, CallBack *callBack)
{
    MutexGuard guard(m_mutex);
    if (!usable() || !callBack)
        return -1;
    bool fresh = false;
    CallBack *registered = callBackToRegister(callBack, fresh);
    if (!registered)
        return -1;
    const std::string callBackSIOR = registered->getSIOR();
    const std::uint32_t simulationTimerId = periodic ? m_transport->requestPeriodicTimer(value, callBackSIOR)
                                                     : m_transport->requestOneShotTimer(value, callBackSIOR);
    // A request that never reached the simulation also answers 0; recording it would report a
    // timer that does not exist.
    if (simulationTimerId == NO_SIMULATION_TIMER || (simulationTimerId == 0 && m_transport->getErrorCode() < 0)) {
        dropFreshDecorator(callBack, fresh);
        return -1;
    }

    // The application gets this local id, not the simulation's. reestablish replaces
    // simulationTimerId in the record, and the id held by the application goes on naming the same
    // timer.
    const std::int32_t localId = m_nextTimerId++;
    // For a periodic timer this stays the period. For a one-shot timer it becomes the absolute due
    // time: a delay of 250 requested at 1000 is stored as 1250, and if reestablish runs at 1100 it
    // requests the remaining 150.
    std::uint64_t timeValue = value;
    if (!periodic) {
        const std::uint64_t now = m_transport->getCurrentTime();
        // The time just read also serves to drop one-shot records that are past due, so they do
        // not pile up as new timers are requested.
        forgetFiredTimers(now);
        timeValue = now + value;
    }
    m_timers[localId] = TimerRecord{localId, simulationTimerId, periodic, timeValue, registered, m_connection};
    return localId;
}

// Call with the session lock held. The comparison is strict: with now at 500, a one-shot timer due
// at 499 is forgotten and one due at 500 stays, to be requested again with delay 0. reestablish
// relies on this, since its unsigned timeValue - now would wrap to a huge delay for a timer
// already past.
void ExtAppsClient::forgetFiredTimers(std::uint64_t now)
{
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (!it->second.periodic && it->second.timeValue < now)
            it = m_timers.erase(it);
        else
            ++it;
    }
}

std::int32_t ExtAppsClient::requestOneShotTimer(std::uint64_t delay, CallBack *callBack)
{
    return requestTimer(false, delay, callBack);
}

std::int32_t ExtAppsClient::requestPeriodicTimer(std::uint64_t period, CallBack *callBack)
{
    return requestTimer(true, period, callBack);
}

bool ExtAppsClient::cancelTimer(std::int32_t id)
{
    MutexGuard guard(m_mutex);
    if (!usable())
        return false;
    // An id without a record, such as that of a one-shot timer already forgotten, leaves this
    // value in place; the request still goes out and the transport's answer is returned.
    std::uint32_t simulationTimerId = NO_SIMULATION_TIMER;
    const auto found = m_timers.find(id);
    if (found != m_timers.end()) {
        simulationTimerId = found->second.simulationTimerId;
        // The record goes whatever the simulation answers, so a cancelled timer is not set up
        // again by reestablish.
        m_timers.erase(found);
    }
    return m_transport->cancelTimer(simulationTimerId);
}

bool ExtAppsClient::createMailBox(const std::string &name, RemoteMessageHandler *handler, std::uint32_t creationValue)
{
    MutexGuard guard(m_mutex);
    // Names are unique within the session, as the records are keyed by name; a duplicate is
    // refused without asking the simulation.
    if (!usable() || !handler || m_createdMailBoxes.count(name) != 0)
        return false;
    if (!m_transport->createMailBox(name, handler->getSIOR(), creationValue))
        return false;
    m_createdMailBoxes[name] = CreatedMailBoxRecord{name, handler, creationValue, m_connection};
    return true;
}

bool ExtAppsClient::destroyMailBox(const std::string &name)
{
    MutexGuard guard(m_mutex);
    if (!usable())
        return false;
    // The record is dropped only when the simulation confirms. Otherwise the mailbox still counts
    // as existing, and a later suspend and reestablish withdraw and create it again.
    const bool destroyed = m_transport->destroyMailBox(name);
    if (destroyed)
        m_createdMailBoxes.erase(name);
    return destroyed;
}

MailBoxClient *ExtAppsClient::openMailBox(const std::string &name)
{
    MutexGuard guard(m_mutex);
    if (!usable())
        return nullptr;
    // Owned here until the connection is known to work, so a mailbox that cannot be reached is
    // deleted on the early return and never enters the list.
    auto mailBox = std::make_unique<MailBoxClient>(name);
    mailBox->connect(m_transport->getMailBoxSIOR(name));
    if (!mailBox->isConnected())
        return nullptr;
    mailBox->m_session = this;
    // The list holds a bare pointer while the caller receives ownership. suspend and reestablish
    // call into each entry, so a mailbox must be out of the list before it is deleted.
    m_openedMailBoxes.push_back(mailBox.get());
    return mailBox.release();
}

// Serves both the first creation, when the record has no commands yet, and reestablish, which
// replays the recorded commands in the order they were added. A record already marked created is
// left alone and reported as success. Needs the session lock and a transport.
bool ExtAppsClient::createProcessorInSimulation(CommandProcessorRecord &record)
{
    if (!record.created) {
        record.created = m_transport->createCommandProcessor(record.name, record.processor->getSIOR());
        if (record.created) {
            for (const CommandRecord &command : record.commands)
                m_transport->addCommandToProcessor(record.name, command.commandName, command.commandNumber1,
                                                   command.commandNumber2, command.commandText1,
                                                   command.commandText2);
        }
    }
    return record.created;
}

void ExtAppsClient::destroyProcessorInSimulation(CommandProcessorRecord &record)
{
    if (record.created && m_transport)
        m_transport->destroyCommandProcessor(record.name);
    // Cleared even without a transport, because createProcessorInSimulation does nothing while the
    // flag is set. The record and its commands stay, ready to be set up again.
    record.created = false;
}

bool ExtAppsClient::createCommandProcessor(const std::string &name, RemoteCommandProcessor *processor)
{
    MutexGuard guard(m_mutex);
    if (!usable() || !processor || m_commandProcessors.count(name) != 0)
        return false;

    // Built outside the map and moved in only after the simulation has accepted the processor, so
    // a failure leaves no record behind.
    auto record = std::make_unique<CommandProcessorRecord>();
    record->name = name;
    record->processor = processor;
    bool fresh = false;
    if (processor->isPolled()) {
        // Keyed by processor, not by name: the same processor registered under a second name
        // reuses its decorator.
        std::unique_ptr<PollingRemoteCommandProcessorDecorator> &decorator = m_processorDecorators[processor];
        if (!decorator) {
            try {
                decorator = std::make_unique<PollingRemoteCommandProcessorDecorator>(this, processor);
                fresh = true;
            } catch (...) {
                m_processorDecorators.erase(processor);
                return false;
            }
        }
        record->processor = decorator.get();
        record->decorated = true;
    }

    if (!createProcessorInSimulation(*record)) {
        // Not created: the processor stays the application's, which may delete it.
        if (fresh) {
            // Needs no check for a missing entry: fresh is set only after the slot was filled, and
            // the session lock has been held since.
            const auto found = m_processorDecorators.find(processor);
            found->second->release();
            m_processorDecorators.erase(found);
        }
        return false;
    }
    m_commandProcessors[name] = std::move(record);
    return true;
}

bool ExtAppsClient::addCommandToProcessor(const std::string &processorName, const std::string &commandName,
                                          std::uint32_t commandNumber1, std::uint32_t commandNumber2,
                                          const std::string &commandText1, const std::string &commandText2)
{
    MutexGuard guard(m_mutex);
    if (!usable())
        return false;
    const auto found = m_commandProcessors.find(processorName);
    if (found == m_commandProcessors.end())
        return false;
    if (!m_transport->addCommandToProcessor(processorName, commandName, commandNumber1, commandNumber2,
                                            commandText1, commandText2))
        return false;
    // Appended only after the simulation took the command, so the replay on a new connection
    // contains just the accepted ones.
    found->second->commands.push_back(
        CommandRecord{commandName, commandNumber1, commandNumber2, commandText1, commandText2});
    return true;
}

bool ExtAppsClient::destroyCommandProcessor(const std::string &name)
{
    MutexGuard guard(m_mutex);
    if (!usable())
        return false;
    const auto found = m_commandProcessors.find(name);
    if (found == m_commandProcessors.end())
        return false;
    destroyProcessorInSimulation(*found->second);
    m_commandProcessors.erase(found);
    return true;
}

// Returns the mapping for a name, made on first use and owned by the map. The caller holds the
// session lock. suspend empties the map, so the first call on a new connection asks the simulation
// for the file name again.
nVelmora::MemoryMappedFile *ExtAppsClient::sharedMemory(const std::string &name)
{
    const auto found = m_sharedMemories.find(name);
    if (found != m_sharedMemories.end())
        return found->second.get();
    std::string fileName;
    // The transport is checked here because both callers test only m_suspended and m_started, and
    // a failed reconnect leaves the session out of suspension but without a transport.
    if (!m_transport || !m_transport->getSharedMemory(name, fileName))
        return nullptr;
    auto file = std::make_unique<nVelmora::MemoryMappedFile>(fileName);
    // A file that could not be mapped is not kept, so a later call tries again.
    if (!file->getViewAddress())
        return nullptr;
    return (m_sharedMemories[name] = std::move(file)).get();
}

void *ExtAppsClient::getSharedMemoryAddress(const std::string &name)
{
    MutexGuard guard(m_mutex);
    if (m_suspended || !m_started)
        return nullptr;
    nVelmora::MemoryMappedFile *file = sharedMemory(name);
    if (!file)
        return nullptr;
    // Nobody would restore the memory's contents, so the simulation must not checkpoint.
    if (m_crHandler && m_checkpointRestoreClients.empty())
        m_crHandler->setDisableCheckpointing("unknown reason");
    // The address belongs to a mapping that suspend discards, so the application has to fetch it
    // again after a restore or restart.
    return file->getViewAddress();
}

// Maps the file if needed, as getSharedMemoryAddress does, but leaves checkpointing as it is,
// since no address is handed out. Returns 0 when there is no mapping.
std::int32_t ExtAppsClient::getSharedMemorySize(const std::string &name)
{
    MutexGuard guard(m_mutex);
    if (m_suspended || !m_started)
        return 0;
    nVelmora::MemoryMappedFile *file = sharedMemory(name);
    return file ? static_cast<std::int32_t>(file->getSize()) : 0;
}

} // namespace vlmExtApps
