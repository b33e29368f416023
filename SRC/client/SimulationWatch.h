// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// Tells whether a simulation has gone (crashed, killed, ended): its control service no longer
// exists, its host refuses the connection, or its process is gone from this host. A simulation
// that is only slow (held in a debugger, for instance) or out of reach (a network link down, every
// packet dropped) is not gone. The control service outlives checkpoints, restores and restarts, so
// the watch holds across them. One thread at a time.
class SimulationWatch
{
public:
    enum class Look
    {
        Answered, // the control service answered at once
        Silent,   // it did not answer in time, or could not be reached: the link may be down
        Gone
    };

    // Watches the control service registered in the simulation's registry, or the registry
    // itself when there is none. Host and pid are those of the simulation's token.
    SimulationWatch(const std::string &registrySIOR, const std::string &host, std::int32_t pid);

    // One remote question, given up after a second, and when it fails without an answer a
    // connection of our own to tell refused from out of reach.
    bool gone() const;
    // As gone(), and tells a simulation that answered from one that kept silent.
    Look look() const;
    // The registry of the simulation the control service runs now (a restore or restart gives it
    // a new one); empty when it does not answer within a second or runs none.
    std::string currentRegistry() const;

private:
    std::string m_sior;
    std::string m_host;
    std::int32_t m_pid;
};
