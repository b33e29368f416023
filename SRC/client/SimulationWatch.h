#pragma once

#include <string>

// Tells whether a simulation has gone (crashed, killed, ended): its control service refuses the
// connection or no longer exists. A simulation that is only slow, held in a debugger for
// instance, is not gone. The control service outlives checkpoints, restores and restarts, so the
// watch holds across them. One thread at a time.
class SimulationWatch
{
public:
    enum class Look
    {
        Answered, // the control service answered at once
        Silent,   // it did not answer in time, or a connection broke: the link may be down
        Gone
    };

    // Watches the control service registered in the simulation's registry, or the registry
    // itself when there is none.
    explicit SimulationWatch(const std::string &registrySIOR);

    // At most two remote questions, each given up after a second (and then taken as alive).
    bool gone() const;
    // As gone(), and tells a simulation that answered from one that kept silent: one remote
    // question when it answers.
    Look look() const;

private:
    std::string m_sior;
};
