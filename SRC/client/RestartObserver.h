// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/SessionStepLine.h"
#include "extapps/CheckpointRestoreClient.h"

#include <mutex>
#include <string>

// The bridge's one checkpoint/restore participant: its presence keeps checkpointing enabled, and
// it reports the end of the session on standard output. Asked to (reportSteps), it also reports
// every checkpoint, restore and restart once it is done, as the board library's step lines, so
// that a front end can record them in order with the port lines.
class CRestartObserver : public vlmExtApps::CheckpointRestoreClient
{
public:
    explicit CRestartObserver(vlmExtApps::ExtAppsClient *session, bool reportSteps = false);
    ~CRestartObserver() override;

    // Runs on a broker thread. Standard input is left alone: flushing it would block this thread
    // until the panel sends its next line.
    void terminateSession(bool &accept) override;

    // Broker threads: the name comes with the step's beginning (checkpoint) or end (restore).
    bool checkpoint(const std::string &checkpointText1, const std::string &checkpointText2,
                    std::int32_t checkpointNumber) override;
    void endOfCheckpointing() override;
    bool restore(const std::string &checkpointText1, const std::string &checkpointText2,
                 std::int32_t checkpointNumber) override;
    void endOfRestore() override;
    void simulationStarted() override;

private:
    void remember(const std::string &checkpoint);
    // Reports the step of that kind with the checkpoint's name, when asked to report.
    void reportNamed(board::SessionStepKind kind);

    const bool m_reportSteps;
    std::mutex m_mutex;       // guards the name below
    std::string m_checkpoint; // the checkpoint being made or just restored
};
