// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial line of whichever simulation a bridge serves, for a front end that follows the
// bridge through the simulation's life (`boardctl serve`): follow() names the simulation by its
// process id (0: none), and a thread of its own opens the line's session to it, opens it again
// when another is named, and sends what queue() was given, in order. No caller ever waits for the
// simulation or the firmware; at most QUEUE_BYTES wait to be sent, and a queue() beyond that is
// refused, so nothing queued is dropped.

#include "ctl/SerialLog.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ctl {

class SerialLink;

class SerialFollower
{
public:
    static constexpr std::size_t QUEUE_BYTES = 64 * 1024;

    // `log` gets what the firmware sends; it must outlive the follower.
    explicit SerialFollower(SerialLog &log);
    // Ends the session; waits for a send under way (at most SEND_TIMEOUT).
    ~SerialFollower();
    SerialFollower(const SerialFollower &) = delete;
    SerialFollower &operator=(const SerialFollower &) = delete;

    // Any thread.
    void follow(int pid);
    // False, with the reason, when there is no serial line or the queue has no room.
    bool queue(const std::string &bytes, std::string *error);
    // "" while the line is there, else why not.
    std::string problem() const;

private:
    void run();

    SerialLog &m_log;
    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    int m_wanted = 0;
    int m_linkedPid = 0;        // the worker's link's simulation
    bool m_linked = false;
    std::string m_problem;
    std::deque<std::string> m_queue;
    std::size_t m_queued = 0;
    bool m_stopping = false;
    std::thread m_worker;       // last: starts once the rest is made
};

} // namespace ctl
