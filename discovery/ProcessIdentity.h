// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a simulation says about itself in its token; each falls back to "Unknown".

#include <string>

namespace nVelmora {

std::string currentComputerName();
std::string currentUserName();
std::string currentExecutablePath();
// The local time now in ctime form without its line end, e.g. "Wed Jun 30 21:49:08 1993".
std::string currentLocalTimeText();

} // namespace nVelmora
