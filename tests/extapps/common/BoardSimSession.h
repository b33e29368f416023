// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A session connected to a BoardSim of the test's own, found the way the bridge finds it: through
// the token directory, the simulation's registry and its name service.

#include "discovery/SimulationList.h"
#include "extapps/ExtAppsClient.h"
#include "tests/common/BoardSimProcess.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace session_test {

using namespace std::chrono_literals;
using testsupport::BoardSimProcess;

// The SIOR of the ExtApps object of the first simulation listed; empty when none appears in time.
inline std::string findExtAppsSIOR()
{
    nVelmora::SimulationList list(1, 0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (list.count() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        list.refresh();
    }
    HVNameServiceTransportLayer::NameService *nameService = list.count() > 0 ? list.getNameService(0) : nullptr;
    return nameService ? nameService->getSIOR("vlmExtApps") : std::string();
}

class BoardSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<BoardSimProcess>(directory.path(), std::string(), boardSimOptions);
        ASSERT_TRUE(sim->ready());
        const std::string sior = findExtAppsSIOR();
        ASSERT_FALSE(sior.empty());
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sior, "generic_ext_app", "");
        registration = sim->waitFor("registered generic_ext_app ");
        ASSERT_FALSE(registration.empty());
        clientId = registration.substr(registration.rfind(' ') + 1);
    }
    void TearDown() override
    {
        // The simulation's side of a failure.
        if (HasFailure() && sim) {
            for (const std::string &line : sim->trace().lines())
                std::printf("BoardSim: %s\n", line.c_str());
            std::printf("BoardSim stderr:\n%s\n", sim->process().err().text().c_str());
        }
        session.reset();
        sim.reset();
    }

    std::vector<std::string> boardSimOptions; // given to BoardSim after "--firmware none"; set before SetUp
    testsupport::TemporaryDirectory directory{"extapps-session"};
    // BoardSim's token directory, also for this process, whose discovery reads it.
    testsupport::ScopedEnvironment tokenDirectory{"VELMORA_SIMTOKEN_DIR", directory.path()};
    std::unique_ptr<BoardSimProcess> sim;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
    std::string registration;
    std::string clientId; // the id BoardSim gave the session's handler
};

} // namespace session_test
