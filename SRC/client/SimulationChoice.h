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

// Runs the selection as configured; an unusable VELMORA_SIM_PID ends the process with an error
// on standard error and EXIT_BAD_SIMULATION_PID.
void selectConfiguredSimulation();

} // namespace pinrelay
