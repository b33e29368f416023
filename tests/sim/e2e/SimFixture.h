// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TestServants.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ChildSpec;

// Each test gets a folder of its own (token directory and working folder) and at most one
// BoardSim, which is asked to quit at the end and must exit with 0 unless the test ended it.
class BoardSimTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A program run in the test's folder; its standard error goes to the test run's.
    ChildSpec inFolder(const std::string &program, const std::vector<std::string> &arguments = {}) const;
    // Starts BoardSim and waits for "ready PID".
    void startSim(const std::vector<std::string> &arguments = {"--firmware", "none"});
    // Sends a console line and expects these trace lines after it, in this order (other lines
    // may come in between).
    ::testing::AssertionResult command(const std::string &line, const std::vector<std::string> &expected);
    // Expects the lines in this order at or after line index `from`.
    ::testing::AssertionResult linesInOrder(std::size_t from, const std::vector<std::string> &expected);
    // The token files in the token directory.
    std::vector<std::string> tokenFiles() const;

    testsupport::TemporaryDirectory m_directory{"boardsim-test"};
    std::string m_folder;
    std::string m_tokenDirectory;
    // Read by this process's simulation list and inherited by BoardSim.
    std::optional<testsupport::ScopedEnvironment> m_tokenVariable;
    std::unique_ptr<ChildProcess> m_sim;
    bool m_simEnded = false; // the test ended BoardSim itself
};

} // namespace simtest
