// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which simulation the bridge connects to: the one the user names by process id in the
// environment, or else the most recently started one.

#include <cstdint>
#include <optional>
#include <string>

namespace pinrelay {

constexpr const char *SIMULATION_PID_VARIABLE = "VELMORA_SIM_PID";
// Exit code when the environment names the simulation in a form that cannot be used.
constexpr int EXIT_BAD_SIMULATION_PID = 1;

// The process id in the variable's text: decimal digits, blanks around them allowed, 1 and above.
std::optional<std::int32_t> parseSimulationPid(const std::string &text);

// The simulation to wait for: one process id, or any.
struct SimulationWanted
{
    std::int32_t processId = 0;
    bool matchProcessId = false;
    std::string host; // with matchProcessId: only on this host; empty: on any
};

// The simulation the environment asks for; an unusable VELMORA_SIM_PID ends the process with an
// error on standard error and EXIT_BAD_SIMULATION_PID.
SimulationWanted configuredSimulation();

} // namespace pinrelay
