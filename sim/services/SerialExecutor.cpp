// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/SerialExecutor.h"

namespace nBoardSim {

// Runs posted jobs on one thread, first in, first out. The thread holds its own shared pointer to
// the state, so queue, mutex and flags survive even if the executor is destroyed first. close()
// drops what is queued, finish() lets it run out; either ends the loop in run(), which then sets
// `finished` for those waiting.
SerialExecutor::SerialExecutor()
    : m_state(std::make_shared<State>()), m_thread([state = m_state] { run(state); })
{
}

SerialExecutor::~SerialExecutor()
{
    close();
    // A thread cannot join itself, so it is detached and ends after the current job.
    if (isOnOwnThread())
        m_thread.detach();
    else
        join();
}

bool SerialExecutor::post(Job job)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->closed || m_state->finishing)
        return false;
    m_state->jobs.push_back(std::move(job));
    m_state->cv.notify_one();
    return true;
}

bool SerialExecutor::post(Job job, std::size_t maxWaiting, std::size_t &dropped)
{
    dropped = 0;
    std::deque<Job> oldest;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->closed || m_state->finishing)
            return false;
        // With 3 waiting and maxWaiting 3, one goes and the new job makes 3 again. A maxWaiting of
        // 0 empties the queue, yet the new job is still queued.
        while (!m_state->jobs.empty() && m_state->jobs.size() >= maxWaiting) {
            oldest.push_back(std::move(m_state->jobs.front()));
            m_state->jobs.pop_front();
        }
        dropped = oldest.size();
        m_state->jobs.push_back(std::move(job));
        m_state->cv.notify_one();
    }
    // The dropped jobs' captures are released here, outside the lock.
    return true;
}

void SerialExecutor::close()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        // Swapped out so that destructors of the jobs' captures run without the mutex and may call
        // the executor.
        dropped.swap(m_state->jobs);
        // A job of its own may be waiting in waitForClose besides the thread's loop.
        m_state->cv.notify_all();
    }
    // The dropped jobs' captures are released here, outside the lock.
}

void SerialExecutor::finish()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->finishing = true;
    m_state->cv.notify_one();
}

void SerialExecutor::join()
{
    if (m_thread.joinable() && !isOnOwnThread())
        m_thread.join();
}

void SerialExecutor::waitUntilFinished() const
{
    if (isOnOwnThread())
        return;
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->cv.wait(lock, [&] { return m_state->finished; });
}

bool SerialExecutor::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->finished;
}

bool SerialExecutor::waitForClose(std::chrono::milliseconds wait) const
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // Only close() ends the wait early; after finish() a retrying job still waits its full time.
    return m_state->cv.wait_for(lock, wait, [&] { return m_state->closed; });
}

bool SerialExecutor::isOnOwnThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialExecutor::run(const std::shared_ptr<State> &state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->cv.wait(lock, [&] { return state->closed || state->finishing || !state->jobs.empty(); });
        // Closing ends the loop at once, while finishing waits for an empty queue.
        if (state->closed || (state->finishing && state->jobs.empty()))
            break;
        Job job = std::move(state->jobs.front());
        state->jobs.pop_front();
        // Unlocked while the job runs, so that it can post to or close its own executor without
        // deadlock.
        lock.unlock();
        // A job reports its own failures; one that throws anyway must not end the process.
        try {
            job();
        } catch (...) {
        }
        // Releases the job's captures before locking again, as their destructors may need the
        // mutex.
        job = nullptr;
        lock.lock();
    }
    state->finished = true;
    state->cv.notify_all();
}

} // namespace nBoardSim
