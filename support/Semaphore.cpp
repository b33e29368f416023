// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Semaphore.h"

#include <cerrno>
#include <chrono>
#include <cstdio>

// Passes one wake-up at a time between threads: signal() raises the count to 1 and a successful
// wait() resets it to 0 under the same mutex, so one signal releases one waiter.
Semaphore::Semaphore() = default;

void Semaphore::signal()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_count == 0) {
            m_count = 1;
            m_cv.notify_one();
            return;
        }
    }
    std::fprintf(stderr, "WARNING: signalling the semaphore failed with error code %d\n", EOVERFLOW);
}

void Semaphore::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate catches a signal sent before the wait and ignores spurious wake-ups.
    m_cv.wait(lock, [this] { return m_count > 0; });
    m_count = 0;
}

bool Semaphore::wait(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_count > 0; }))
        return false;
    m_count = 0;
    return true;
}
