// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One bridge per simulation. A bridge names itself in the simulation's service registry under
// "PinRelay.PID", with the reference of an object that lives exactly as long as the bridge does;
// another bridge finds the name there and asks the broker whether that object still exists. A
// bridge that died leaves its name behind, and the object it names is gone.

#include <cstdint>
#include <string>

namespace bridgeclaim {

// Exit code of a bridge that finds another one serving its simulation.
constexpr int EXIT_ANOTHER_BRIDGE = 3;

// The PID of a live bridge other than ownPid named in the registry; 0 when there is none. A
// bridge that does not answer in time (held in a debugger) counts as live.
std::int32_t findLiveBridge(const std::string &registrySIOR, std::int32_t ownPid);

// After this bridge named itself: the PID of the bridge to give way to, or 0 to stay. Of bridges
// that named themselves at about the same time the one with the lowest PID stays. One with a
// higher PID is given the time to see this bridge and go; if it stays, it had looked before this
// bridge named itself, and this one gives way to it.
std::int32_t rivalAfterStaking(const std::string &registrySIOR, std::int32_t ownPid);

// Names this bridge in the registry; false when the registry cannot be reached.
bool stake(const std::string &registrySIOR, std::int32_t ownPid, const std::string &objectSIOR);

// Writes the ERROR line about the other bridge to standard error.
void reportAnotherBridge(std::int32_t pid);

} // namespace bridgeclaim
