// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Finding a simulation's vlmExtApps service for the serial line's session, for a front end that
// knows the simulation only by its process id (the panel learns it from the bridge), and ending
// the client library's broker when such a front end quits. No broker types in sight.

#include <string>

namespace ctl {

// The vlmExtApps service of the simulation of process `pid` announced in the token directory;
// empty with *error saying why. Blocks for about a second at most; any thread.
std::string extAppsServiceOf(int pid, std::string *error);

// Stops the broker that the serial line's sessions started, once none of them is left. Call at
// the program's end, on its main thread.
void endSerialSessions();

} // namespace ctl
