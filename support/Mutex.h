// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>

#include <pthread.h>

// The program's own recursive, process-local lock. It counts its holds over all threads so
// that MutexRegistry can report mutexes left locked.
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Blocks until held; the holding thread may lock again and must unlock as often.
    void lock();
    void unlock();
    // Takes the lock only if that needs no waiting.
    bool tryLock();

    // Diagnostic only; may be read from any thread while others lock and unlock.
    int lockCount() const { return m_lockCount.load(std::memory_order_relaxed); }

private:
    friend class MutexRegistry;
    void createSystemLock();
    void deleteSystemLock();
    void addToLockCount(int delta);

    pthread_mutex_t *m_systemLock = nullptr; // null after destruction or while suspended
    std::atomic<int> m_lockCount{0};         // changed only while m_systemLock is held
};

// Scoped lock: pairs lock and unlock on every path.
class MutexGuard
{
public:
    explicit MutexGuard(Mutex &mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexGuard() { m_mutex.unlock(); }
    MutexGuard(const MutexGuard &) = delete;
    MutexGuard &operator=(const MutexGuard &) = delete;

private:
    Mutex &m_mutex;
};

// Scoped try-lock: unlocks at the end only if the try succeeded.
class TryLockGuard
{
public:
    explicit TryLockGuard(Mutex *mutex);
    ~TryLockGuard();
    TryLockGuard(const TryLockGuard &) = delete;
    TryLockGuard &operator=(const TryLockGuard &) = delete;

    bool isLocked() const { return m_locked; }

private:
    Mutex *m_mutex;
    bool m_locked;
};
