#pragma once

#include <cstdint>
#include <string>

namespace vlmExtApps {

class ExtAppsClient;

// Base of the application's participants in the simulation's checkpoint, restore and restart.
// Construction registers the participant with the session, destruction takes it out again (also
// while the session is suspended), waiting for a notification that is being delivered to it on
// another thread. The notifications run on the broker's threads, without the session's lock.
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

    // Reports that the work announced by a false checkpoint() or restore() is done.
    void clientReady();

    // Takes the participant out of its session's set, also while the session is suspended, and
    // waits for a notification running on it on another thread. Idempotent.
    void withdraw();

protected:
    friend class ExtAppsClient;
    ExtAppsClient *m_session; // not owned; cleared by a session that goes away first
};

} // namespace vlmExtApps
