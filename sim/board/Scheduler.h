// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/board/SimClock.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace nBoardSim {

// Timers in simulation time. Actions run on the scheduler's own thread, one at a time, and
// must be short: they hand work to other threads rather than call out themselves.
class Scheduler
{
public:
    using Action = std::function<void()>;

    explicit Scheduler(const SimClock &clock);
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Runs `action` when the clock reaches `due`, then every `period` ns unless `period` is 0.
    // Returns the timer's id: counted from 1, never reused.
    std::uint64_t add(std::uint64_t due, std::uint64_t period, Action action);
    // False when no such timer is pending. When its action is running on the scheduler's thread,
    // waits until it has returned (unless called from that action), so that what the action uses
    // may go away afterwards.
    bool cancel(std::uint64_t id);
    // Cancels every timer, waiting for a running action as cancel does.
    void clear();
    // Called after the clock was set, so that waits are measured again.
    void clockChanged();
    // Stops the thread; pending timers never fire. Not from an action.
    void stop();

private:
    struct Entry
    {
        std::uint64_t due;
        std::uint64_t period;
        Action action;
    };

    void run();

    const SimClock &m_clock;
    std::mutex m_mutex;                       // guards m_entries, m_nextId, m_stopping
    std::condition_variable m_changed;        // signalled on every change of the above
    std::map<std::uint64_t, Entry> m_entries; // by id
    std::uint64_t m_nextId = 1;
    std::uint64_t m_runningId = 0; // the timer whose action runs now, 0 for none
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace nBoardSim
