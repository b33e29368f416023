// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One run of a program to its end, with what it wrote on each stream: for the tools the packaging
// tests call (man, dpkg-deb, cpack) and the programs' own --help.

#include "tests/common/ChildProcess.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace packaging {

using namespace std::chrono_literals;

struct ToolRun
{
    std::optional<int> exitCode; // nullopt: still running at the deadline (then killed)
    std::string out;
    std::string err;
};

inline ToolRun runTool(const std::string &program, const std::vector<std::string> &arguments,
                       const testsupport::ChildSpec::Environment &environment = {},
                       std::chrono::milliseconds deadline = testsupport::DEFAULT_DEADLINE)
{
    testsupport::ChildProcess child({program, arguments, {}, environment});
    child.closeInput();
    ToolRun run;
    run.exitCode = child.waitExit(deadline);
    if (!run.exitCode)
        child.kill(SIGKILL);
    child.out().waitForEnd(5s);
    child.err().waitForEnd(5s);
    run.out = child.out().text();
    run.err = child.err().text();
    return run;
}

inline std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace packaging
