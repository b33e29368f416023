// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Starting the programs boardctl drives (PinRelay, BoardSim) as children.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ctl {

struct ChildLaunch
{
    std::string program; // a path
    std::vector<std::string> arguments{};
    std::map<std::string, std::string> environment{}; // set on top of ours
    std::string workingDirectory{};                    // empty: ours
    int inputFd = -1;                                  // -1: /dev/null
    int outputFd = -1;                                 // -1: /dev/null
    int errorFd = -1;                                  // -1: /dev/null
};

// Starts the child in a process group of its own, so that a Ctrl-C in the terminal reaches only
// boardctl, which then ends its children in order. Signals are at their defaults in the child.
// Nothing and *error filled when it cannot be started.
std::optional<pid_t> startChild(const ChildLaunch &launch, std::string *error);

// `name` in the folder of the running program first, then in the folders of PATH (absolute ones
// only, never the current directory); empty when found nowhere. An override, when not empty,
// is taken as it stands.
std::string findProgram(const std::string &name, const std::string &overridePath = {});

// The exit code of a wait status: the code, or 128 + the signal.
int exitCodeOf(int status);

} // namespace ctl
