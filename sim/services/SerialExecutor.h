// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace nBoardSim {

// A thread of its own that runs jobs one at a time in the order they were posted. Each mailbox
// delivers through one, so its messages arrive in order and one at a time, and a slow client
// holds up only its own mailbox.
class SerialExecutor
{
public:
    using Job = std::function<void()>;

    SerialExecutor();
    // Closes and joins; from one of its own jobs it closes and lets the thread end by itself.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Queues a job; false (and the job dropped) once closed.
    bool post(Job job);
    // As post, but the oldest waiting jobs are dropped first so that at most `maxWaiting` wait,
    // this one among them; `dropped` says how many went. The running job is not waiting.
    bool post(Job job, std::size_t maxWaiting, std::size_t &dropped);
    // Drops the queued jobs and lets the thread end after the running one. Never waits, so a job
    // may close its own executor.
    void close();
    // Takes no more jobs but runs the queued ones, then lets the thread end. Never waits.
    void finish();
    // Waits for the thread to end; returns at once when called from one of its own jobs.
    void join();
    // Waits until the thread has run its last job (after close or finish), without joining it: any
    // thread but its own, any number of them.
    void waitUntilFinished() const;
    bool isFinished() const;
    // For a job that waits before trying again: returns at once with true when the executor is
    // closed, else false after `wait`.
    bool waitForClose(std::chrono::milliseconds wait) const;
    bool isOnOwnThread() const;

private:
    // Shared with the thread, so that the thread may outlive the executor object.
    struct State
    {
        mutable std::mutex mutex;    // guards jobs, closed, finishing, finished
        std::condition_variable cv;  // signalled when a job is queued, the executor is closed or it finished
        std::deque<Job> jobs;
        bool closed = false;
        bool finishing = false;      // no new jobs; the thread ends once the queue is empty
        bool finished = false;
    };

    static void run(const std::shared_ptr<State> &state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace nBoardSim
