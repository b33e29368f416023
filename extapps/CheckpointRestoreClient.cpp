#include "extapps/CheckpointRestoreClient.h"

#include "extapps/ExtAppsClient.h"

namespace vlmExtApps {

CheckpointRestoreClient::CheckpointRestoreClient(ExtAppsClient *session) : m_session(session)
{
    if (m_session) {
        // Known to the session even when it refuses the participant (while suspended) or the
        // application removes it later, so a session that goes first can tell it so.
        m_session->attachCheckpointRestoreClient(this);
        m_session->addCheckpointRestoreClient(this);
    }
}

CheckpointRestoreClient::~CheckpointRestoreClient()
{
    withdraw();
}

void CheckpointRestoreClient::withdraw()
{
    // Not removeCheckpointRestoreClient: that refuses while the session is suspended, and the
    // next notification would then reach a destroyed object.
    if (m_session)
        m_session->withdrawCheckpointRestoreClient(this);
    m_session = nullptr;
}

bool CheckpointRestoreClient::checkpoint(const std::string &, const std::string &, std::int32_t)
{
    return true;
}

bool CheckpointRestoreClient::restore(const std::string &, const std::string &, std::int32_t)
{
    return true;
}

void CheckpointRestoreClient::beginOfCheckpointing() {}
void CheckpointRestoreClient::endOfCheckpointing() {}
void CheckpointRestoreClient::checkpointingFailed(const std::string &) {}
void CheckpointRestoreClient::beginOfRestore() {}
void CheckpointRestoreClient::endOfRestore() {}
void CheckpointRestoreClient::restoreFailed(const std::string &) {}
void CheckpointRestoreClient::beginOfStart() {}
void CheckpointRestoreClient::simulationStarted() {}
void CheckpointRestoreClient::simulationStartAborted(const std::string &) {}
void CheckpointRestoreClient::terminateSession(bool &) {}

void CheckpointRestoreClient::clientReady()
{
    if (m_session)
        m_session->clientReady(this);
}

} // namespace vlmExtApps
