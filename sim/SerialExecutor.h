#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
    // Closes and joins.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Queues a job; false (and the job dropped) once closed.
    bool post(Job job);
    // Drops the queued jobs and lets the thread end after the running one. Never waits, so a job
    // may close its own executor.
    void close();
    // Waits for the thread to end. Never from one of its own jobs.
    void join();
    bool isFinished() const;
    bool isOnOwnThread() const;

private:
    void run();

    mutable std::mutex m_mutex;    // guards m_jobs, m_closed, m_finished
    std::condition_variable m_cv;  // signalled when a job is queued or the executor is closed
    std::deque<Job> m_jobs;
    bool m_closed = false;
    bool m_finished = false;
    std::thread m_thread;
};

} // namespace nBoardSim
