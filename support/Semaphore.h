// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Binary semaphore: count 0 or 1, starting at 0. Typically signalled by one thread and
// waited for by another.
class Semaphore
{
public:
    Semaphore();
    ~Semaphore() = default;
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;

    // Signalling an already signalled semaphore fails (EOVERFLOW) with a warning; the count stays 1.
    void signal();
    void wait();
    // True when taken within timeoutMs, false on time-out.
    bool wait(std::uint32_t timeoutMs);

private:
    std::mutex m_mutex;           // guards m_count
    std::condition_variable m_cv; // notified when m_count becomes 1
    int m_count = 0;
};
