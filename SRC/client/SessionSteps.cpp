// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/SessionSteps.h"

SessionSteps::SessionSteps(vlmExtApps::ExtAppsClient *session, Listener &listener)
    : CheckpointRestoreClient(session), m_listener(listener)
{
}

SessionSteps::~SessionSteps()
{
    // No notification may reach the listener through a half-destroyed participant.
    withdraw();
}

std::uint64_t SessionSteps::generation() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

bool SessionSteps::stepping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stepping;
}

bool SessionSteps::waitUntilQuiet(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is tested before the first wait, so this returns at once when no step runs,
    // and again after each wake-up. On a timeout its last value is returned.
    return m_quiet.wait_for(lock, timeout, [this] { return !m_stepping; });
}

// The step is marked as running before the listener hears of it. The lock is released first, so
// the listener may call generation() or stepping(), which take the same mutex.
void SessionSteps::begin(bool replacesSimulation)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        m_stepping = true;
    }
    m_listener.stepBegins(replacesSimulation);
}

void SessionSteps::end(bool replacedSimulation)
{
    // The reverse order of begin(): the step still counts as running while the listener works, so
    // waitUntilQuiet lets nobody go on before the listener is done. One full step raises the count
    // by two, say from 4 to 6.
    m_listener.stepEnded(replacedSimulation);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        m_stepping = false;
    }
    m_quiet.notify_all();
}

void SessionSteps::beginOfCheckpointing()
{
    begin(false);
}

void SessionSteps::endOfCheckpointing()
{
    end(false);
}

void SessionSteps::checkpointingFailed(const std::string &)
{
    // A failed checkpoint ends its step like a finished one; otherwise stepping() would stay true
    // and waiters would run into their timeout.
    end(false);
}

void SessionSteps::beginOfRestore()
{
    begin(true);
}

void SessionSteps::endOfRestore()
{
    end(true);
}

void SessionSteps::beginOfStart()
{
    begin(true);
}

void SessionSteps::simulationStarted()
{
    end(true);
}
