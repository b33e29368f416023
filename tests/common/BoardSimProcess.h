// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// BoardSim without firmware as a child: its console on standard input, its trace on standard
// output, its simulation token in a directory of the test's own. The including target defines
// BOARDSIM_PATH. A clean quit at the end withdraws the token; a BoardSim that does not quit is
// killed and reaped by its ChildProcess.

#include "tests/common/ChildProcess.h"

#include <string>
#include <vector>

#ifndef BOARDSIM_PATH
#error "BoardSimProcess.h needs BOARDSIM_PATH, the path of the BoardSim program"
#endif

namespace testsupport {

class BoardSimProcess
{
public:
    // Starts `BoardSim --firmware none` and the further options with VELMORA_SIMTOKEN_DIR set to
    // tokenDirectory and waits for its "ready" line. A workingDirectory, when given, is also its
    // TMPDIR.
    explicit BoardSimProcess(const std::string &tokenDirectory, const std::string &workingDirectory = {},
                             const std::vector<std::string> &options = {})
        : m_process({BOARDSIM_PATH, arguments(options), workingDirectory, environment(tokenDirectory, workingDirectory)})
    {
        m_ready = m_process.started() && m_process.out().waitForLine("ready ").has_value();
    }
    ~BoardSimProcess()
    {
        if (m_process.started() && m_process.sendLine("quit"))
            m_process.waitExit(10s);
    }
    BoardSimProcess(const BoardSimProcess &) = delete;
    BoardSimProcess &operator=(const BoardSimProcess &) = delete;

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_process.pid(); }
    // One console command; the line end is added. False when BoardSim no longer reads.
    bool command(const std::string &line) { return m_process.sendLine(line); }
    // The next trace line after the last one found that starts with prefix; empty when none came
    // in time.
    std::string waitFor(const std::string &prefix, std::chrono::milliseconds timeout = DEFAULT_DEADLINE)
    {
        return trace().waitForLine(prefix, timeout).value_or(std::string());
    }
    StreamLog &trace() { return m_process.out(); }
    ChildProcess &process() { return m_process; }

private:
    static std::vector<std::string> arguments(const std::vector<std::string> &options)
    {
        std::vector<std::string> all{"--firmware", "none"};
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }
    static ChildSpec::Environment environment(const std::string &tokenDirectory, const std::string &workingDirectory)
    {
        ChildSpec::Environment variables{{"VELMORA_SIMTOKEN_DIR", tokenDirectory}};
        if (!workingDirectory.empty())
            variables["TMPDIR"] = workingDirectory;
        return variables;
    }

    ChildProcess m_process;
    bool m_ready = false;
};

} // namespace testsupport
