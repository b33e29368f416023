#include "sim/SerialExecutor.h"

namespace nBoardSim {

SerialExecutor::SerialExecutor() : m_thread([this] { run(); }) {}

SerialExecutor::~SerialExecutor()
{
    close();
    // The last owner may be one of its own jobs; the thread then ends by itself right after.
    if (isOnOwnThread())
        m_thread.detach();
    else
        join();
}

bool SerialExecutor::post(Job job)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    m_jobs.push_back(std::move(job));
    m_cv.notify_one();
    return true;
}

void SerialExecutor::close()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        dropped.swap(m_jobs);
        m_cv.notify_one();
    }
    // The jobs' captures are released here, outside the lock.
}

void SerialExecutor::join()
{
    if (m_thread.joinable() && !isOnOwnThread())
        m_thread.join();
}

bool SerialExecutor::isFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool SerialExecutor::isOnOwnThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialExecutor::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_closed || !m_jobs.empty(); });
        if (m_closed)
            break;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        // A job reports its own failures; one that throws anyway must not end the process.
        try {
            job();
        } catch (...) {
        }
        job = nullptr;
        lock.lock();
    }
    m_finished = true;
}

} // namespace nBoardSim
