// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/CheckpointRestoreClient.h"

#include "extapps/ExtAppsClient.h"

namespace vlmExtApps {

void ParticipantLink::call(const std::function<void(ExtAppsClient &)> &call)
{
    ExtAppsClient *session = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_session)
            return;
        session = m_session;
        ++m_calls;
    }
    struct Done
    {
        ParticipantLink &link;
        ~Done()
        {
            {
                std::lock_guard<std::mutex> guard(link.m_lock);
                --link.m_calls;
            }
            link.m_idle.notify_all();
        }
    } done{*this};
    call(*session);
}

void ParticipantLink::cut()
{
    std::unique_lock<std::mutex> guard(m_lock);
    m_session = nullptr;
    m_idle.wait(guard, [this] { return m_calls == 0; });
}

CheckpointRestoreClient::CheckpointRestoreClient(ExtAppsClient *session)
    : m_link(std::make_shared<ParticipantLink>(session))
{
    // Known to the session even when it never takes part or the application removes it later,
    // so a session that goes first can tell it so.
    if (session)
        session->attachCheckpointRestoreClient(this, m_link);
}

CheckpointRestoreClient::~CheckpointRestoreClient()
{
    withdraw();
}

void CheckpointRestoreClient::withdraw()
{
    // Not removeCheckpointRestoreClient: that refuses while the session is suspended, and the
    // next notification would then reach a destroyed object.
    m_link->call([this](ExtAppsClient &session) { session.withdrawCheckpointRestoreClient(this); });
    m_link->cut();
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
    m_link->call([this](ExtAppsClient &session) { session.clientReady(this); });
}

} // namespace vlmExtApps
