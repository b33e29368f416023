// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The session's servant of the simulation-control Client interface. Included only by the
// session's own sources.

#include "VelmoraSimControl.hh"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vlmExtApps {

class CheckpointRestoreClient;
class ExtAppsClient;

// Receives the simulation's checkpoint, restore and restart notifications, drives the session
// through suspension and reconnection, and passes each notification on to the session's
// checkpoint/restore clients. The broker's reference count owns it: create() hands the session
// one count, destroy() gives it back.
class CRHandler : public POA_VelmoraSimControl::Client
{
public:
    // Activates the handler, finds the simulation's control service through the session and
    // registers with it. On failure the handler is withdrawn from the broker again and
    // std::runtime_error carries the reason.
    static CRHandler *create(ExtAppsClient *session, const std::string &clientClassName,
                             const std::string &clientText);
    // Unregisters, withdraws the servant (waiting for running notifications) and drops the
    // session's count. Must not be called on a notification's own thread.
    static void destroy(CRHandler *handler);

    CRHandler(const CRHandler &) = delete;
    CRHandler &operator=(const CRHandler &) = delete;

    // Remote calls whose failures are of no consequence to the caller. Called with the
    // session's lock held.
    void setDisableCheckpointing(const std::string &reason);
    // Counts one participant that asked for time as done; the last one tells the simulation.
    void clientReady();

    // Whether the control service still lists this client's class among its registered clients
    // (one remote call, without the session's lock); empty when it cannot tell.
    std::optional<bool> isClassListed();

    // Notifications; each runs on a broker thread.
    void handleTerminateSession() override;
    void handleBeginOfStart(CORBA::Boolean startFlag) override;
    void handleSimulationStartAborted(const char *reason) override;
    void handleSimulationStarted() override;
    void handleSimulationTerminated() override;
    CORBA::Boolean handleBeginOfCheckpointing(const char *checkpointText1, const char *checkpointText2,
                                              CORBA::Long checkpointNumber) override;
    CORBA::Boolean handleEndOfCheckpointing() override;
    CORBA::Boolean handleCheckpointingFailed(const char *reason) override;
    CORBA::Boolean handleEndOfRestore(const char *checkpointText1, const char *checkpointText2,
                                      CORBA::Long checkpointNumber, const char *restoreText) override;
    void handleRestoreFailed(const char *reason) override;
    void handleCheckpointingEnabledChanged(CORBA::Boolean enabled) override;

private:
    CRHandler(ExtAppsClient *session, const std::string &clientClassName, const std::string &clientText);
    ~CRHandler() override;

    // Finds the control service and registers; the reason of the failure, or empty.
    std::string connect();
    void reconnectionStep();
    // A checkpoint's, restore's or restart's begin: runs `begin` (which ends with the session's
    // suspension) and then the ends that arrived meanwhile.
    void runBegin(const std::function<void()> &begin);
    // A step's end: runs `end` now and gives its result, or, while a begin runs (the simulation
    // gave up waiting for it), keeps it for that begin to run once it has suspended the session
    // and answers true. Applied any earlier, the end would find the session connected and leave
    // it suspended for good once the begin ends.
    bool runEnd(const std::function<bool()> &end);
    // Passes a notification to every participant; a participant's exception is reported and
    // does not keep the others from being told.
    void notify(const char *what, const std::function<void(CheckpointRestoreClient &)> &call);
    // Runs a checkpoint or restore step on every participant, then `after`, and gives the reply:
    // true when nobody needs more time. What this step asks for is added to what earlier steps
    // still wait for.
    bool collectReadiness(const std::function<bool(CheckpointRestoreClient &)> &step,
                          const std::function<void()> &after);

    ExtAppsClient *m_session; // not owned
    std::int32_t m_clientId = 0;
    VelmoraSimControl::Server_ptr m_controlServer; // owned; nil until found
    // The five below are guarded by the session's lock.
    std::int32_t m_pendingCount = 0; // clientReady calls still owed, over all steps that replied false
    bool m_collecting = false;       // a checkpoint or restore step is asking the participants
    std::int32_t m_earlyReady = 0;   // clientReady calls that came while collecting, nothing owed before
    std::int32_t m_beginsRunning = 0; // begins whose suspension has not yet been followed by their late ends
    std::vector<std::function<bool()>> m_lateEnds; // ends that arrived while a begin ran, in order
    const std::string m_clientClassName;
    const std::string m_clientText;
};

} // namespace vlmExtApps
