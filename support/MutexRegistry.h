// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Mutex.h"

#include <list>

// Optional process-wide list of every Mutex constructed while it exists, for diagnostics.
// The list changes only under the registry's own mutex; suspendAll and resumeAll must run
// while no other thread uses a listed mutex.
class MutexRegistry
{
public:
    static void create();
    static void destroy();
    static MutexRegistry *instance();

    void registerMutex(Mutex *mutex);
    void unregisterMutex(Mutex *mutex);

    // Prints "Locked mutex found! Lock count: N" on standard output for each held mutex.
    void reportLockedMutexes();
    // Drops the system locks of all unheld mutexes; true when none was held, otherwise
    // everything is resumed and the result is false.
    bool suspendAll();
    void resumeAll();
    bool isSuspended() const { return m_suspended; }

private:
    MutexRegistry();
    ~MutexRegistry();

    Mutex *m_ownMutex;         // guards m_mutexes
    std::list<Mutex *> m_mutexes; // not owned
    bool m_suspended = false;
};
