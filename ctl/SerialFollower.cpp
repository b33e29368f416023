// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/SerialFollower.h"

#include "ctl/SerialLink.h"
#include "ctl/SerialService.h"

namespace ctl {

namespace {

// Counts for each queued entry separately, from the moment its write begins.
constexpr auto SEND_TIMEOUT = std::chrono::seconds(5);

} // namespace

// The wanted and linked ids both start at 0, so the worker sleeps, and this problem text stands,
// until follow() names another id.
SerialFollower::SerialFollower(SerialLog &log) : m_log(log), m_problem("no simulation yet"), m_worker([this] { run(); })
{
}

SerialFollower::~SerialFollower()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // The mutex is released before the join because the worker needs it to see m_stopping and
    // leave its loop.
    m_wake.notify_all();
    m_worker.join();
}

void SerialFollower::follow(int pid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the latest id is kept: calls in quick succession may skip the ones between, and
        // naming the current id again does not reconnect.
        m_wanted = pid;
    }
    m_wake.notify_all();
}

bool SerialFollower::queue(const std::string &bytes, std::string *error)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_linked) {
            *error = "no serial line: " + m_problem;
            return false;
        }
        // An entry being sent still counts, as run() removes it only after the write. With 60000
        // bytes waiting, 6000 more would make 66000, over 65536, and are refused whole.
        if (m_queued + bytes.size() > QUEUE_BYTES) {
            *error = "the firmware has not taken the " + std::to_string(m_queued) + " bytes sent before";
            return false;
        }
        m_queue.push_back(bytes);
        m_queued += bytes.size();
    }
    m_wake.notify_all();
    return true;
}

std::string SerialFollower::problem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_linked ? std::string() : m_problem;
}

void SerialFollower::run()
{
    std::unique_ptr<SerialLink> link;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this, &link] {
            return m_stopping || m_wanted != m_linkedPid || (link && !m_queue.empty());
        });
        if (m_stopping)
            break;
        if (m_wanted != m_linkedPid) {
            const int pid = m_wanted;
            // Recorded before connecting, so a failed attempt is not repeated until another id is
            // named. With m_linked false, queue() refuses bytes while the lock is released.
            m_linkedPid = pid;
            m_linked = false;
            m_queue.clear();
            m_queued = 0;
            lock.unlock();
            link.reset();
            std::string problem = "no simulation";
            if (pid > 0) {
                const std::string sior = extAppsServiceOf(pid, &problem);
                if (!sior.empty())
                    link = SerialLink::connect(sior, m_log, &problem);
            }
            lock.lock();
            m_linked = link != nullptr;
            m_problem = m_linked ? std::string() : problem;
            // Back to the wait, since follow() may have named yet another simulation during the
            // connect.
            continue;
        }
        // Copied and left at the front during the write, so that it keeps counting against the
        // limit; only this thread removes entries.
        const std::string bytes = m_queue.front();
        lock.unlock();
        std::string error;
        // What the firmware does not take in time is given up, and said, rather than held forever.
        const bool sent = link->write(bytes, std::chrono::steady_clock::now() + SEND_TIMEOUT, &error);
        lock.lock();
        if (!m_queue.empty()) {
            m_queue.pop_front();
            m_queued -= bytes.size();
        }
        if (!sent)
            m_problem = error;
    }
    lock.unlock();
    link.reset();
}

} // namespace ctl
