// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFixture.h"

#include <filesystem>

namespace simtest {

// Gives a test its own folder and token directory, starts BoardSim there, and checks what it
// prints on its console. SetUp sets the token variable before startSim creates the child, which
// inherits it. Output checks work on line indexes: a position is marked first and the search runs
// forward from it.
void BoardSimTest::SetUp()
{
    ASSERT_TRUE(m_directory.valid());
    m_folder = m_directory.path();
    m_tokenDirectory = m_folder + "/tokens";
    m_tokenVariable.emplace("VELMORA_SIMTOKEN_DIR", m_tokenDirectory);
}

void BoardSimTest::TearDown()
{
    if (m_sim && !m_simEnded) {
        m_sim->sendLine("quit");
        EXPECT_EQ(m_sim->waitExit(10s), 0) << "BoardSim did not quit cleanly";
    }
    m_sim.reset();
}

ChildSpec BoardSimTest::inFolder(const std::string &program, const std::vector<std::string> &arguments) const
{
    ChildSpec launch{program, arguments, m_folder};
    launch.collectError = false;
    return launch;
}

void BoardSimTest::startSim(const std::vector<std::string> &arguments)
{
    m_sim = std::make_unique<ChildProcess>(inFolder(BOARDSIM_PATH, arguments));
    const std::string ready = m_sim->out().waitForLineSince(0, "ready ").value_or("");
    // A fatal assertion here leaves startSim but not the test that called it.
    ASSERT_EQ(ready, "ready " + std::to_string(m_sim->pid()));
}

::testing::AssertionResult BoardSimTest::command(const std::string &line, const std::vector<std::string> &expected)
{
    // Marked before sending, so a quick answer cannot fall before the start of the search.
    const std::size_t from = m_sim->out().mark();
    m_sim->sendLine(line);
    return linesInOrder(from, expected);
}

::testing::AssertionResult BoardSimTest::linesInOrder(std::size_t from, const std::vector<std::string> &expected)
{
    for (const std::string &line : expected) {
        const int at = m_sim->out().indexOfLine(line, from);
        if (at < 0) {
            std::string seen;
            const std::vector<std::string> lines = m_sim->out().lines();
            for (std::size_t i = from < lines.size() ? from : lines.size(); i < lines.size(); ++i)
                seen += "\n  " + lines[i];
            return ::testing::AssertionFailure() << "no line \"" << line << "\"; after it came:" << seen;
        }
        // Continuing behind the match means a line expected twice must also be printed twice.
        from = static_cast<std::size_t>(at) + 1;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> BoardSimTest::tokenFiles() const
{
    std::vector<std::string> files;
    std::error_code error;
    // With the error code overload, a token directory that does not exist yet gives an empty list
    // and no exception.
    for (const auto &entry : std::filesystem::directory_iterator(m_tokenDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("simtoken.", 0) == 0)
            files.push_back(entry.path().string());
    }
    return files;
}

} // namespace simtest
