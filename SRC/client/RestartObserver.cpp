// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/RestartObserver.h"

#include "SRC/client/StandardOutput.h"
#include "board/SessionStepLine.h"

#include <cstdio>

namespace {

// One print call per line, so no other line of the bridge comes between.
void report(const board::SessionStep &step)
{
    pinrelay::writeLines(board::sessionStepLine(step) + "\n");
}

} // namespace

// The flag is const, so broker threads read it without taking m_mutex.
CRestartObserver::CRestartObserver(vlmExtApps::ExtAppsClient *session, bool reportSteps)
    : CheckpointRestoreClient(session), m_reportSteps(reportSteps)
{
}

CRestartObserver::~CRestartObserver()
{
    // No notification may reach the members below while they go.
    withdraw();
}

void CRestartObserver::terminateSession(bool &accept)
{
    accept = true;
    pinrelay::writeLines("Session terminated notification received.\n");
    std::fflush(stderr);
}

// Only stores the name: the line is written by endOfCheckpointing, so a checkpoint that has merely
// begun is not reported as made.
bool CRestartObserver::checkpoint(const std::string &checkpointText1, const std::string &, std::int32_t)
{
    remember(checkpointText1);
    return true;
}

void CRestartObserver::endOfCheckpointing()
{
    reportNamed(board::SessionStepKind::Checkpoint);
}

// Replaces the name of an earlier checkpoint, so that endOfRestore reports the one restored.
bool CRestartObserver::restore(const std::string &checkpointText1, const std::string &, std::int32_t)
{
    remember(checkpointText1);
    return true;
}

void CRestartObserver::endOfRestore()
{
    reportNamed(board::SessionStepKind::Restore);
}

// A restart belongs to no checkpoint, so its line gets an empty name; the stored one is neither
// read nor cleared, and no lock is needed.
void CRestartObserver::simulationStarted()
{
    if (m_reportSteps)
        report({board::SessionStepKind::Restart, std::string()});
}

void CRestartObserver::remember(const std::string &checkpoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_checkpoint = checkpoint;
}

void CRestartObserver::reportNamed(board::SessionStepKind kind)
{
    if (!m_reportSteps)
        return;
    // Held until the line is written, so a checkpoint or restore arriving on another thread cannot
    // change the name while the line is built from it.
    std::lock_guard<std::mutex> lock(m_mutex);
    report({kind, m_checkpoint});
}
