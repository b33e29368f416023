#include "SimFixture.h"

#include <cstdlib>
#include <filesystem>

namespace simtest {

void BoardSimTest::SetUp()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/boardsim-test-XXXXXX";
    ASSERT_NE(::mkdtemp(&pattern[0]), nullptr);
    m_folder = pattern;
    m_tokenDirectory = m_folder + "/tokens";
    // Read by this process's simulation list and inherited by BoardSim.
    ::setenv("VELMORA_SIMTOKEN_DIR", m_tokenDirectory.c_str(), 1);
}

void BoardSimTest::TearDown()
{
    if (m_sim && !m_simEnded) {
        m_sim->send("quit");
        EXPECT_EQ(m_sim->waitExit(10s), 0) << "BoardSim did not quit cleanly";
    }
    m_sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

void BoardSimTest::startSim(const std::vector<std::string> &arguments)
{
    m_sim = std::make_unique<ChildProcess>(BOARDSIM_PATH, arguments, m_folder);
    const std::string ready = m_sim->waitForPrefix("ready ");
    ASSERT_EQ(ready, "ready " + std::to_string(m_sim->pid()));
}

::testing::AssertionResult BoardSimTest::command(const std::string &line, const std::vector<std::string> &expected)
{
    const std::size_t from = m_sim->lineCount();
    m_sim->send(line);
    return linesInOrder(from, expected);
}

::testing::AssertionResult BoardSimTest::linesInOrder(std::size_t from, const std::vector<std::string> &expected)
{
    for (const std::string &line : expected) {
        const int at = m_sim->waitForLine(line, from);
        if (at < 0) {
            std::string seen;
            const std::vector<std::string> lines = m_sim->lines();
            for (std::size_t i = from < lines.size() ? from : lines.size(); i < lines.size(); ++i)
                seen += "\n  " + lines[i];
            return ::testing::AssertionFailure() << "no line \"" << line << "\"; after it came:" << seen;
        }
        from = static_cast<std::size_t>(at) + 1;
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::string> BoardSimTest::tokenFiles() const
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(m_tokenDirectory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("simtoken.", 0) == 0)
            files.push_back(entry.path().string());
    }
    return files;
}

} // namespace simtest
