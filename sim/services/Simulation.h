// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/board/Properties.h"
#include "sim/services/ClientCallbacks.h"
#include "sim/services/ClientMailBoxes.h"
#include "sim/services/CommandProcessors.h"
#include "sim/services/ErrorCodes.h"

#include "vlmExtAppsPhysicalLayer.hh"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vlmExtApps {
class Message;
}

namespace nVelmora {
class ServiceRegistry;
}

namespace nBoardSim {

class ExtAppsServant;
class MailBoxServant;
class NameServiceServant;
class SimHost;

// Subscription names: fired on every change of a port's input and of a port's output.
extern const char *const PORT_INPUT_CHANGED;
extern const char *const PORT_OUTPUT_CHANGED;

// One run of the simulation: its service registry and token file, its name service, ExtApps and
// MailBox objects, and everything clients set up in it (mailboxes, subscriptions, timers,
// command processors). A restore or restart withdraws it and starts a new one with new references.
class Simulation
{
public:
    explicit Simulation(SimHost &host);
    // Stops it if still running.
    ~Simulation();
    Simulation(const Simulation &) = delete;
    Simulation &operator=(const Simulation &) = delete;

    // Creates the process registry (publishing the token file), activates the objects and
    // registers "HVNameService" and "SimControl". Throws on failure; stop() cleans up.
    void start();
    // Withdraws it: the token file goes, the objects are deactivated (running calls finish
    // first), the clients' mailboxes, callbacks and processors are dropped.
    void stop();

    std::string registrySIOR() const;
    std::string tokenFilePath() const;
    std::vector<std::pair<std::string, std::string>> tokenEntries() const;
    std::string extAppsSIOR() const;

    // A client posts `raw` into `mailbox` (broker threads). Traces "posted" and feeds the board
    // or the client's mailbox.
    ErrorCode post(const std::string &mailbox, const std::string &raw);
    // The mailbox operations of ExtApps; broker threads.
    ErrorCode createMailBox(const std::string &name, const std::string &handlerSIOR, std::uint32_t creationValue);
    ErrorCode destroyMailBox(const std::string &name);
    // A reference for an input mailbox or a mailbox a client created; nil with ERR_UNKNOWN_NAME.
    vlmExtAppsPhysicalLayer::MailBox_ptr mailBoxReference(const std::string &name, ErrorCode &error);
    std::vector<std::string> mailBoxNames() const;

    SimHost &host() { return m_host; }
    ClientMailBoxes &mailboxes() { return m_mailboxes; }
    ClientCallbacks &callbacks() { return m_callbacks; }
    CommandProcessors &processors() { return m_processors; }
    const Properties &properties() const { return m_properties; }

private:
    static Properties boardProperties(SimHost &host);
    // Activates a MailBox object for `name` unless there is one.
    MailBoxServant *mailBoxObject(const std::string &name);
    // Bytes posted for the firmware's serial line: all go to UART 0, or none.
    ErrorCode postSerial(vlmExtApps::Message &message);

    SimHost &m_host;
    const Properties m_properties;
    ClientMailBoxes m_mailboxes;
    ClientCallbacks m_callbacks;
    CommandProcessors m_processors;

    nVelmora::ServiceRegistry *m_registry = nullptr; // the process registry while running
    std::string m_registrySIOR;
    std::string m_tokenFilePath;
    std::vector<std::pair<std::string, std::string>> m_tokenEntries;
    std::string m_extAppsSIOR;
    ExtAppsServant *m_extApps = nullptr;         // owned: one reference, given back by stop()
    NameServiceServant *m_nameService = nullptr; // owned: one reference, given back by stop()

    mutable std::mutex m_mutex;                          // guards m_mailBoxObjects and m_stopped
    std::map<std::string, MailBoxServant *> m_mailBoxObjects; // owned: one reference each
    bool m_stopped = false;
};

} // namespace nBoardSim
