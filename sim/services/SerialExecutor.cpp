#include "sim/services/SerialExecutor.h"

namespace nBoardSim {

SerialExecutor::SerialExecutor()
    : m_state(std::make_shared<State>()), m_thread([state = m_state] { run(state); })
{
}

SerialExecutor::~SerialExecutor()
{
    close();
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

void SerialExecutor::close()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->closed = true;
        dropped.swap(m_state->jobs);
        m_state->cv.notify_one();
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

bool SerialExecutor::isOnOwnThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialExecutor::run(const std::shared_ptr<State> &state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->cv.wait(lock, [&] { return state->closed || state->finishing || !state->jobs.empty(); });
        if (state->closed || (state->finishing && state->jobs.empty()))
            break;
        Job job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        // A job reports its own failures; one that throws anyway must not end the process.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
    }
    state->finished = true;
    state->cv.notify_all();
}

} // namespace nBoardSim
