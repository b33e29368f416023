// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Mutex.h"

#include "support/MutexRegistry.h"

#include <cstdlib>
#include <new>

Mutex::Mutex()
{
    createSystemLock();
    if (MutexRegistry *registry = MutexRegistry::instance())
        registry->registerMutex(this);
}

Mutex::~Mutex()
{
    deleteSystemLock();
    if (MutexRegistry *registry = MutexRegistry::instance())
        registry->unregisterMutex(this);
}

void Mutex::createSystemLock()
{
    // Zero-filled like a fresh critical section before it is initialised.
    m_systemLock = static_cast<pthread_mutex_t *>(std::calloc(1, sizeof(pthread_mutex_t)));
    if (!m_systemLock)
        throw std::bad_alloc();
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m_systemLock, &attr);
    pthread_mutexattr_destroy(&attr);
}

void Mutex::deleteSystemLock()
{
    if (!m_systemLock)
        return;
    pthread_mutex_destroy(m_systemLock);
    std::free(m_systemLock);
    m_systemLock = nullptr;
}

// Only the holder changes the count, so a plain load and store suffice; the atomic only keeps
// the registry's reads from other threads well-defined.
void Mutex::addToLockCount(int delta)
{
    m_lockCount.store(m_lockCount.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

void Mutex::lock()
{
    pthread_mutex_lock(m_systemLock);
    addToLockCount(1);
}

void Mutex::unlock()
{
    addToLockCount(-1);
    pthread_mutex_unlock(m_systemLock);
}

bool Mutex::tryLock()
{
    if (pthread_mutex_trylock(m_systemLock) != 0)
        return false;
    addToLockCount(1);
    return true;
}

TryLockGuard::TryLockGuard(Mutex *mutex) : m_mutex(mutex), m_locked(mutex->tryLock()) {}

TryLockGuard::~TryLockGuard()
{
    if (m_locked)
        m_mutex->unlock();
}
