// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/services/ClientCall.h"
#include "sim/services/GoneAfterGrace.h"

#include "VelmoraSimControl.hh"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace nBoardSim {

class SimHost;
class Trace;

// The simulation's control service. One for the whole process: it outlives every restart and
// restore of the simulation, as the control service of a simulation does, and keeps the clients
// registered with it. Remote operations run on broker threads.
class SimControlServer : public POA_VelmoraSimControl::Server
{
public:
    // A registered client as the control flows see it.
    struct ClientHandle
    {
        CORBA::Long id;
        VelmoraSimControl::Client_var reference;
    };

    SimControlServer(SimHost &host, Trace &trace, std::uint32_t callTimeoutMs, std::uint32_t clientGraceMs);
    ~SimControlServer() override;

    // Broker threads.
    char *getSessionName() override;
    void requestTerminateSession() override;
    void requestTerminateSessionByClient(CORBA::Long clientId) override;
    CORBA::Boolean registerClient(VelmoraSimControl::Client_ptr client, const char *clientClassName,
                                  const char *clientText1, const char *clientText2, CORBA::Long &clientId) override;
    void unregisterClient(CORBA::Long clientId) override;
    void getClientClassNames(VelmoraSimControl::StringList_out classNames) override;
    void requestStartSimulation() override;
    void requestKillSimulation() override;
    CORBA::Boolean isRestorePossible() override;
    CORBA::Boolean isCheckpointingEnabled() override;
    char *getCheckpointingDisabledReason() override;
    void setDisableCheckpointing(CORBA::Long clientId, const char *reason) override;
    void triggerCreateCheckpoint(const char *checkpointName) override;
    void triggerRestoreCheckpoint(const char *checkpointName) override;
    void signalClientReady(CORBA::Long clientId) override;
    char *removeCheckpoint(const char *checkpointName) override;
    char *renameCheckpoint(const char *checkpointName, const char *newName) override;
    CORBA::Boolean getCheckpointInfo(const char *checkpointName, VelmoraSimControl::CheckpointInfo &info) override;
    void collectCheckpoints(const char *selector, VelmoraSimControl::CheckpointInfoList &checkpoints) override;
    CORBA::Boolean hasSimulation() override;
    CORBA::Boolean getSimulationToken(VelmoraSimControl::TokenEntryList_out entries) override;
    char *getSimulationTokenFilePath() override;
    char *getSimulationSIOR() override;
    CORBA::Long getSimulationPid() override;
    void setSimulationImage(const char *image) override;
    char *getSimulationImage() override;
    void setSimulationArguments(const char *simulationArguments) override;
    char *getSimulationArguments() override;
    void setSimulationWorkdir(const char *workdir) override;
    char *getSimulationWorkdir() override;
    void setEnvironment(const char *variable, const char *value) override;
    void unsetEnvironment(const char *variable) override;

    // For the control flows (control thread).
    std::vector<ClientHandle> clients() const;
    // The reason why checkpointing is disabled; empty when it is enabled.
    std::string disabledReason() const;
    // Calls one notification on a client and traces "notified ID OPERATION [REPLY]". A client
    // whose notifications have failed as gone for the client grace period is unregistered; until
    // then it stays registered and misses only the failed ones. False when the call did not
    // complete.
    bool notify(const ClientHandle &client, const char *operation,
                const std::function<void(VelmoraSimControl::Client_ptr)> &call);
    bool notifyWithReply(const ClientHandle &client, const char *operation,
                         const std::function<bool(VelmoraSimControl::Client_ptr)> &call, bool &reply);
    // Readiness: signalClientReady counts from now on for these clients (set before notifying,
    // as a client may signal before its reply of false has arrived) ...
    void expectReady(const std::vector<CORBA::Long> &ids);
    // ... and of them, those in `pending` (the ones that replied false) are waited for, at most
    // timeoutMs. Returns those that never signalled, each traced as "not-ready ID". A client that
    // unregisters meanwhile counts as ready.
    std::vector<CORBA::Long> waitReady(const std::vector<CORBA::Long> &pending, std::uint32_t timeoutMs);

private:
    struct Client
    {
        VelmoraSimControl::Client_var reference;
        std::string className;
        std::string text1;
        std::string text2;
        std::string disabledReason; // non-empty while this client disables checkpointing
    };

    void answered(CORBA::Long id);
    void notifyFailed(CORBA::Long id, const char *operation, CallFailure failure);
    bool checkpointingEnabledLocked() const;
    void announceCheckpointingEnabled(bool enabled);

    SimHost &m_host;
    Trace &m_trace;
    const std::uint32_t m_callTimeoutMs;

    mutable std::mutex m_mutex;              // guards every member below
    std::condition_variable m_readyChanged;  // signalled when m_awaitingReady shrinks
    std::map<CORBA::Long, Client> m_clients; // registered clients by id
    CORBA::Long m_nextId = 1;
    std::set<CORBA::Long> m_awaitingReady;   // clients that have not signalled ready yet
    GoneAfterGrace<CORBA::Long> m_goneAfterGrace;
    std::string m_image;
    std::string m_arguments;
    std::string m_workdir;
    std::map<std::string, std::string> m_environment;
};

} // namespace nBoardSim
