// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace vlmExtApps {

class ExtAppsClient;

// A participant's way to its session, shared by both: the session clears it when it goes first,
// after the calls the participant makes through it have ended, so no call reaches a session that
// is gone.
class ParticipantLink
{
public:
    explicit ParticipantLink(ExtAppsClient *session) : m_session(session) {}

    // Runs call with the session, unless it is gone.
    void call(const std::function<void(ExtAppsClient &)> &call);
    // No call begins from now on; returns once none runs. The caller holds no session lock.
    void cut();

private:
    std::mutex m_lock;             // guards the two below
    std::condition_variable m_idle; // the last running call ended
    ExtAppsClient *m_session;      // not owned; null once cut
    int m_calls = 0;               // calls running through the link
};

// Base of the application's participants in the simulation's checkpoint, restore and restart.
// Construction makes the participant known to the session, so that a session that goes first can
// tell it so, but does not make it take part: notifications come on broker threads at any time, and
// one that reached an object still under construction would find its derived part missing. The
// owner adds the participant with the session's addCheckpointRestoreClient once it is built.
// Destruction takes it out again (also while the session is suspended), waiting for a
// notification that is being delivered to it on another thread. The notifications run on the
// broker's threads, without the session's lock.
//
// The base destructor runs only after the derived part is gone, so a derived class whose
// notifications use its own members calls withdraw() first thing in its destructor.
class CheckpointRestoreClient
{
public:
    explicit CheckpointRestoreClient(ExtAppsClient *session);
    virtual ~CheckpointRestoreClient();
    CheckpointRestoreClient(const CheckpointRestoreClient &) = delete;
    CheckpointRestoreClient &operator=(const CheckpointRestoreClient &) = delete;

    // The participant's own part of a checkpoint being made or a restore just done. False means
    // "not finished yet": the participant calls clientReady() once it is. An exception counts
    // as false (and is reported on standard error). Broker thread.
    virtual bool checkpoint(const std::string &checkpointText1, const std::string &checkpointText2,
                            std::int32_t checkpointNumber);
    virtual bool restore(const std::string &checkpointText1, const std::string &checkpointText2,
                         std::int32_t checkpointNumber);
    // Notifications, each on a broker thread.
    virtual void beginOfCheckpointing();
    virtual void endOfCheckpointing();
    virtual void checkpointingFailed(const std::string &reason);
    virtual void beginOfRestore();
    virtual void endOfRestore();
    virtual void restoreFailed(const std::string &reason);
    virtual void beginOfStart();
    virtual void simulationStarted();
    virtual void simulationStartAborted(const std::string &reason);
    virtual void terminateSession(bool &accept);

    // Reports that the work announced by a false checkpoint() or restore() is done. Any thread.
    void clientReady();

    // Takes the participant out of its session's set, also while the session is suspended, and
    // waits for a notification running on it on another thread. Idempotent.
    void withdraw();

private:
    const std::shared_ptr<ParticipantLink> m_link;
};

} // namespace vlmExtApps
