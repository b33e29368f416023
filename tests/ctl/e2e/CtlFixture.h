// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// boardctl as a child in a folder of its own (its broker log lands there) with a token directory
// of its own, and the helpers the boardctl tests share.

#include "tests/common/BoardSimProcess.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ctltest {

using namespace std::chrono_literals;

// Runs of a whole scenario set on a loaded machine: generous.
constexpr std::chrono::milliseconds RUN_DEADLINE = 180s;

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard output of a shell command; empty when it failed to start.
inline std::string commandOutput(const std::string &command)
{
    std::string out;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

inline bool haveCommand(const std::string &name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

class CtlTest : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory dir{"boardctl-test"};
    std::string tokens = dir.folder("tokens");
    std::string work = dir.folder("work");

    void SetUp() override { ASSERT_TRUE(dir.valid()); }

    testsupport::ChildSpec boardctl(std::vector<std::string> arguments) const
    {
        return {BOARDCTL_PATH, std::move(arguments), work, {{"VELMORA_SIMTOKEN_DIR", tokens}, {"VELMORA_SIM_PID", std::nullopt}}};
    }
    // A BoardSim without firmware in the test's token directory.
    std::unique_ptr<testsupport::BoardSimProcess> startSim()
    {
        auto sim = std::make_unique<testsupport::BoardSimProcess>(tokens, dir.folder("sim"));
        EXPECT_TRUE(sim->ready());
        return sim;
    }
    static std::string example(const std::string &name) { return std::string(EXAMPLES_DIR) + "/" + name; }
};

} // namespace ctltest
