// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>

namespace nBoardSim {

// What the simulation last called a client for ("mailbox:NAME", "timer:ID", "subscription:NAME",
// "command:PROCESSOR"), which getCurrentCaller reports. Any thread.
class CurrentCaller
{
public:
    void set(const std::string &caller)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_caller = caller;
    }

    std::string get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_caller;
    }

private:
    mutable std::mutex m_mutex; // guards m_caller
    std::string m_caller = "none";
};

} // namespace nBoardSim
