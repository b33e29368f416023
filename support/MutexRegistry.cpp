// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MutexRegistry.h"

#include <cstdio>

namespace {
// Null before create() and after destroy(). Mutex's constructor and destructor look here through
// instance() and skip the listing when it is null, so a mutex built before create() stays
// unlisted.
MutexRegistry *g_registry = nullptr;
}

MutexRegistry::MutexRegistry()
{
    // Built before the registry is published, so its own mutex is not listed.
    m_ownMutex = new Mutex();
}

MutexRegistry::~MutexRegistry()
{
    delete m_ownMutex;
}

void MutexRegistry::create()
{
    if (!g_registry)
        g_registry = new MutexRegistry();
}

void MutexRegistry::destroy()
{
    MutexRegistry *registry = g_registry;
    // Cleared before the delete: the destructor of m_ownMutex would otherwise find the registry
    // and lock the very mutex whose system lock it has just freed.
    g_registry = nullptr;
    delete registry;
}

MutexRegistry *MutexRegistry::instance()
{
    return g_registry;
}

void MutexRegistry::registerMutex(Mutex *mutex)
{
    MutexGuard guard(*m_ownMutex);
    m_mutexes.push_back(mutex);
}

void MutexRegistry::unregisterMutex(Mutex *mutex)
{
    MutexGuard guard(*m_ownMutex);
    // Removes nothing for a mutex built before create().
    m_mutexes.remove(mutex);
}

void MutexRegistry::reportLockedMutexes()
{
    MutexGuard guard(*m_ownMutex);
    for (Mutex *mutex : m_mutexes) {
        const int count = mutex->lockCount(); // read once: the holder may change it meanwhile
        if (count != 0)
            std::printf("Locked mutex found! Lock count: %d\n", count);
    }
    std::fflush(stdout);
}

bool MutexRegistry::suspendAll()
{
    m_ownMutex->deleteSystemLock();
    bool anyHeld = false;
    for (Mutex *mutex : m_mutexes) {
        if (mutex->lockCount() == 0)
            mutex->deleteSystemLock();
        else
            anyHeld = true;
    }
    m_suspended = true;
    // With counts 0, 2, 0 the first and third lost their system locks; resumeAll() recreates both
    // and leaves the second, still held, untouched.
    if (anyHeld) {
        resumeAll();
        return false;
    }
    return true;
}

void MutexRegistry::resumeAll()
{
    for (Mutex *mutex : m_mutexes) {
        // A held mutex kept its system lock through the suspension.
        if (mutex->lockCount() == 0 && !mutex->m_systemLock)
            mutex->createSystemLock();
    }
    // createSystemLock() overwrites the pointer, so a lock still present would leak.
    if (!m_ownMutex->m_systemLock)
        m_ownMutex->createSystemLock();
    m_suspended = false;
}
