// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// BoardPanel's command line, read before any window exists: --help and --version print and end
// the program, an unknown option or a missing value ends it with exit code 2.

#include <string>
#include <vector>

struct PanelOptions {
    enum class Action { Run, Help, Version, Error };

    Action action = Action::Run;
    std::string traceFile;  // --trace FILE: record a trace from the start
    std::string recordFile; // --record FILE: record a scenario from the start
    std::string error;     // what is wrong, for Action::Error
};

// Exit code of a usage error.
constexpr int USAGE_EXIT_CODE = 2;

// `arguments` without the program name.
PanelOptions parsePanelOptions(const std::vector<std::string>& arguments);

// The text of --help, ending in a line end.
std::string panelUsage();
