// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/Scheduler.h"

#include <limits>

namespace nBoardSim {

namespace {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    // Compares against max - b because a + b itself could wrap. A wrapped due time would lie in
    // the past and fire at once.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

} // namespace

Scheduler::Scheduler(const SimClock &clock) : m_clock(clock), m_thread([this] { run(); }) {}

Scheduler::~Scheduler()
{
    stop();
}

std::uint64_t Scheduler::add(std::uint64_t due, std::uint64_t period, Action action)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t id = m_nextId++;
    m_entries.emplace(id, Entry{due, period, std::move(action)});
    m_changed.notify_all();
    return id;
}

// After return the action is not running, so the caller may free what it uses. A one-shot timer
// already taken out to run gives false, but is still waited for. The caller must not hold a lock
// that the action needs.
bool Scheduler::cancel(std::uint64_t id)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool found = m_entries.erase(id) > 0;
    m_changed.notify_all();
    // An action cancelling its own timer would wait for itself forever, so the scheduler thread
    // skips the wait.
    if (std::this_thread::get_id() != m_thread.get_id())
        m_changed.wait(lock, [&] { return m_runningId != id; });
    return found;
}

void Scheduler::clear()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_entries.clear();
    m_changed.notify_all();
    if (std::this_thread::get_id() != m_thread.get_id())
        m_changed.wait(lock, [&] { return m_runningId == 0; });
}

void Scheduler::clockChanged()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed.notify_all();
}

void Scheduler::stop()
{
    {
        // Set under the lock so that the thread cannot miss it between testing the flag and
        // starting to wait. Timers still pending do not fire.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void Scheduler::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        auto next = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // With equal due times the entry met first is kept.
            if (next == m_entries.end() || it->second.due < next->second.due)
                next = it;
        }
        if (next == m_entries.end()) {
            m_changed.wait(lock);
            continue;
        }
        const std::uint64_t now = m_clock.now();
        if (next->second.due > now) {
            // Any change (a new timer, a cancel, a clock set) wakes the wait to look again.
            m_changed.wait_until(lock, m_clock.realTimeAt(next->second.due));
            continue;
        }
        // Copied, because the entry may be erased below, or by a cancel while the lock is
        // released.
        Action action = next->second.action;
        const std::uint64_t id = next->first;
        if (next->second.period == 0) {
            m_entries.erase(next);
        } else {
            // A timer that fell behind (the clock jumped, or a long pause) fires once and then
            // keeps its rhythm from now, rather than firing the missed periods back to back.
            const std::uint64_t following = saturatingAdd(next->second.due, next->second.period);
            // With due 100 and period 10, a clock at 105 gives 110; a clock at 135 has passed 110,
            // so the next due time is 145.
            next->second.due = following > now ? following : saturatingAdd(now, next->second.period);
        }
        m_runningId = id;
        // Released so that the action can add or cancel timers itself; holding the mutex would
        // deadlock.
        lock.unlock();
        action();
        lock.lock();
        m_runningId = 0;
        // Wakes a cancel or clear waiting for this action to end.
        m_changed.notify_all();
    }
}

} // namespace nBoardSim
