// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A BoardSim with its demo firmware, for one run: its own token directory (which it shares with
// nothing else), its console on a pipe, its trace and messages in a log file in that directory.
// Ending it quits the simulation and removes the directory.

#include <optional>
#include <string>

#include <sys/types.h>

namespace ctl {

class PrivateSimulation
{
public:
    PrivateSimulation() = default;
    ~PrivateSimulation(); // stop()
    PrivateSimulation(const PrivateSimulation &) = delete;
    PrivateSimulation &operator=(const PrivateSimulation &) = delete;

    // Starts BoardSim (found next to boardctl, then in PATH); false with the reason otherwise.
    bool start(std::string *error);
    // "quit" on its console, then SIGTERM and SIGKILL if it does not end in time; the directory
    // goes. Idempotent.
    void stop();

    const std::string &tokenDirectory() const { return m_directory; }
    pid_t pid() const { return m_pid; }
    // The simulation's trace and messages so far.
    std::string log() const;

private:
    std::string m_directory;
    pid_t m_pid = -1;
    int m_console = -1;
};

} // namespace ctl
