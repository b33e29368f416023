// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SRC/client/SimulationChoice.h"

#include <cstdint>
#include <functional>
#include <string>

class StopSignal;

// What the bridge needs of the simulation it chose.
struct ChosenSimulation
{
    std::int32_t pid = 0;
    std::string host;
    std::string registrySIOR; // the simulation's service registry
    std::string extAppsSIOR;  // its external-application service
};

// Exit code when the chosen simulation does not offer its external-application service.
constexpr int EXIT_NO_EXTAPPS_SERVICE = 2;

// Set to "1", the bridge writes "Connected to simulation (PID n, host h)." on standard error each
// time it has connected; the panel shows which simulation it serves. Unset, nothing is written.
constexpr const char *REPORT_CONNECTION_VARIABLE = "PINRELAY_REPORT_CONNECTION";

enum class Selection
{
    Chosen,
    Stopped,  // `stop` was raised, or `giveUp` said so, while waiting
    NoService // the chosen simulation offers no external-application service: the caller ends
              // the process with EXIT_NO_EXTAPPS_SERVICE (never off the main thread by std::exit)
};

// Waits for a running simulation (with matchProcessId, for the one of that process id; else the
// list's first, the most recently started), printing "Waiting for simulation to get ready." and a
// dot every 200 ms on standard output while there is none, and asks its name service for the
// external-application service. When that fails, the directory is scanned again, since a simulation
// that restarts withdraws the registry that was scanned; only when the same registry fails twice
// is it NoService, with an "ERROR:" line on standard error. `giveUp`, when given, is asked at
// every round of the wait: when it says so, the wait ends as when stopped.
Selection selectSimulation(const pinrelay::SimulationWanted &wanted, StopSignal &stop, ChosenSimulation &chosen,
                           const std::function<bool()> &giveUp = {});
