// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bridge's link to a simulation for the whole life of the process: choosing one, opening the
// session and setting up the mailboxes (also while the simulation checkpoints, restores or
// restarts), watching it, and when it is gone, waiting for the next one and connecting to that.

#include "SRC/client/InputLevels.h"
#include "SRC/client/SelectSimulation.h"
#include "SRC/client/SimulationChoice.h"
#include "SRC/client/SimulationWatch.h"
#include "SRC/client/StopSignal.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vlmExtApps {
class RemoteMessageHandler;
}

class SimulationLink
{
public:
    // The output handlers of ports 0 to 4, which outlive the link.
    SimulationLink(InputLevels &levels, vlmExtApps::RemoteMessageHandler *const outputHandlers[pinrelay::PORT_COUNT]);
    // Stops the watch; the session of the current simulation stays, as the process is ending.
    ~SimulationLink();
    SimulationLink(const SimulationLink &) = delete;
    SimulationLink &operator=(const SimulationLink &) = delete;

    // Main thread, at start: waits for the wanted simulation, connects and sets up. 0 once the bridge
    // relays; otherwise the exit code (255: the session could not be started, or a mailbox could not
    // be created or opened; 3: another bridge serves that simulation; 2: the simulation offers no
    // external-application service).
    int connect(const pinrelay::SimulationWanted &wanted);
    // Watches the simulation on a thread of its own. When it is gone, says so, waits for the next
    // one and connects to it; a mailbox failure or another bridge there ends the process as in
    // connect(). A session that no longer relays while the simulation answers (a reconnection
    // after a step that failed, a mailbox that did not come back or that the simulation dropped, a
    // registration the simulation dropped)
    // is replaced the same way, with a line on standard error.
    void startWatching();
    // Ends the watch; returns once its thread is done. Main thread.
    void stop();

private:
    class Connection;
    enum class Outcome
    {
        Ready,
        Lost,
        Stopped,
        Failed,
        AnotherBridge
    };

    // Connects to simulations until one is set up; the exit code as for connect(), or -1 when
    // stopped. With `stayWith`, a fresh session for the simulation served so far, which `served`
    // watches: that one is waited for, and only when it is gone may another be chosen.
    int establish(const ChosenSimulation *stayWith = nullptr, const SimulationWatch *served = nullptr);
    Outcome setUp(Connection &connection);
    // Runs one set-up call until it succeeds; a checkpoint, restore or restart of the simulation
    // meanwhile makes it wait for the session to be connected again and try anew. A failure for
    // another reason writes `failure` on standard error.
    Outcome untilDone(Connection &connection, const std::string &failure, const std::function<bool()> &call);
    enum class Watched
    {
        Stopped,
        Lost,      // the simulation is gone
        Incomplete,   // the session no longer relays; said on standard error
        AnotherBridge // after a step another bridge serves the simulation; said on standard error
    };
    // Watches the current connection until it is lost or incomplete, or the watch is stopped.
    Watched watchCurrent();
    void watch(); // the watch thread

    InputLevels &m_levels;
    vlmExtApps::RemoteMessageHandler *m_outputHandlers[pinrelay::PORT_COUNT];
    pinrelay::SimulationWanted m_wanted; // set by connect(); also what a lost simulation's successor must be
    StopSignal m_stop;
    std::unique_ptr<Connection> m_current; // the simulation being relayed; owned by the thread that connects
    std::thread m_watch;
};
