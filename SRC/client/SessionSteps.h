// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bridge's view of the simulation's checkpoints, restores and restarts: which step runs, and
// whom to tell when one begins and ends.

#include "extapps/CheckpointRestoreClient.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class SessionSteps : public vlmExtApps::CheckpointRestoreClient
{
public:
    // Told on the notification's broker thread, without the session's lock.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // replacesSimulation: a restore or restart, after which the board is another one.
        virtual void stepBegins(bool replacesSimulation) = 0;
        // The session is connected again and everything is set up in the simulation.
        virtual void stepEnded(bool replacedSimulation) = 0;
    };

    SessionSteps(vlmExtApps::ExtAppsClient *session, Listener &listener);
    ~SessionSteps() override;

    // Counts the beginnings and ends of steps so far; a different count means that a step began or
    // ended in between. Any thread.
    std::uint64_t generation() const;
    // From a step's beginning until it ended with the session connected again (a failed restore or
    // restart leaves it suspended: the step goes on until the next start). Any thread.
    bool stepping() const;
    // Returns once no step runs, or after `timeout`; true when none runs. Any thread.
    bool waitUntilQuiet(std::chrono::milliseconds timeout);

    // Broker threads.
    void beginOfCheckpointing() override;
    void endOfCheckpointing() override;
    void checkpointingFailed(const std::string &reason) override;
    void beginOfRestore() override;
    void endOfRestore() override;
    void beginOfStart() override;
    void simulationStarted() override;

private:
    void begin(bool replacesSimulation);
    void end(bool replacedSimulation);

    Listener &m_listener;
    mutable std::mutex m_mutex; // guards the two below
    std::condition_variable m_quiet;
    std::uint64_t m_generation = 0;
    bool m_stepping = false;
};
