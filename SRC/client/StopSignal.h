// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A flag that one thread raises to make another leave its pauses at once. Any thread.
class StopSignal
{
public:
    void raise()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raised = true;
        }
        m_changed.notify_all();
    }
    bool raised() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_raised;
    }
    // Pauses for `pause` unless raised before or meanwhile; true when raised.
    bool waitFor(std::chrono::milliseconds pause)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, pause, [this] { return m_raised; });
    }

private:
    mutable std::mutex m_mutex; // guards m_raised
    std::condition_variable m_changed;
    bool m_raised = false;
};
