#pragma once

#include "ChildProcess.h"
#include "TestServants.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace simtest {

// Each test gets a folder of its own (token directory and working folder) and at most one
// BoardSim, which is asked to quit at the end and must exit with 0 unless the test ended it.
class BoardSimTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts BoardSim and waits for "ready PID".
    void startSim(const std::vector<std::string> &arguments = {"--firmware", "none"});
    // Sends a console line and expects these trace lines after it, in this order (other lines
    // may come in between).
    ::testing::AssertionResult command(const std::string &line, const std::vector<std::string> &expected);
    // Expects the lines in this order at or after line index `from`.
    ::testing::AssertionResult linesInOrder(std::size_t from, const std::vector<std::string> &expected);
    // The token files in the token directory.
    std::vector<std::string> tokenFiles() const;

    std::string m_folder;
    std::string m_tokenDirectory;
    std::unique_ptr<ChildProcess> m_sim;
    bool m_simEnded = false; // the test ended BoardSim itself
};

} // namespace simtest
