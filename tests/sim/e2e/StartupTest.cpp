#include "SimFixture.h"

#include "discovery/ServiceRegistryClient.h"
#include "discovery/SimulationList.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace simtest {
namespace {

TEST_F(BoardSimTest, ItsTokenIsFoundByTheSimulationListAndItsExtAppsAnswers)
{
    startSim();
    ASSERT_EQ(tokenFiles().size(), 1u);

    nVelmora::SimulationList list(1, 0);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.pid(0), m_sim->pid());
    HVNameServiceTransportLayer::NameService *nameService = list.getNameService(0);
    ASSERT_NE(nameService, nullptr);
    const std::string extAppsSIOR = nameService->getSIOR("vlmExtApps");
    EXPECT_EQ(nameService->getErrorCode(), 0);
    EXPECT_EQ(nameService->getSIOR("noSuchObject"), "");
    EXPECT_NE(nameService->getErrorCode(), 0);

    CORBA::Object_var object = nVelmora::stringToObject(extAppsSIOR);
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = vlmExtAppsPhysicalLayer::ExtApps::_narrow(object.in());
    ASSERT_FALSE(CORBA::is_nil(extApps.in()));
    CORBA::ULong errorCode = 99;
    const CORBA::ULongLong before = extApps->getCurrentTime(errorCode);
    EXPECT_EQ(errorCode, 0u);
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(extApps->getCurrentTime(errorCode) - before, 20000000u) << "simulation time advances in ns";
    EXPECT_EQ(extApps->getSimRunState(errorCode), vlmExtAppsPhysicalLayer::RUNSTATE_2);

    // getSimControlRootSIOR leads to the registry of the token, which holds SimControl.
    CORBA::String_var root = extApps->getSimControlRootSIOR(errorCode);
    EXPECT_EQ(std::string(root.in()), list.registrySIOR(0));
    CORBA::Object_var control = nVelmora::lookupService(root.in(), "SimControl");
    VelmoraSimControl::Server_var server = VelmoraSimControl::Server::_narrow(control.in());
    ASSERT_FALSE(CORBA::is_nil(server.in()));
    EXPECT_EQ(server->getSimulationPid(), m_sim->pid());
    CORBA::String_var simulationSIOR = server->getSimulationSIOR();
    EXPECT_EQ(std::string(simulationSIOR.in()), list.registrySIOR(0));
    CORBA::String_var tokenPath = server->getSimulationTokenFilePath();
    EXPECT_EQ(std::string(tokenPath.in()), tokenFiles().at(0));
}

TEST_F(BoardSimTest, QuitSigtermAndSigintEachWithdrawTheTokenAndExitWithZero)
{
    const std::vector<std::function<void(ChildProcess &)>> stops = {
        [](ChildProcess &sim) { sim.sendLine("quit"); },
        [](ChildProcess &sim) { sim.kill(SIGTERM); },
        [](ChildProcess &sim) { sim.kill(SIGINT); },
    };
    for (std::size_t i = 0; i < stops.size(); ++i) {
        SCOPED_TRACE("way " + std::to_string(i));
        startSim();
        ASSERT_EQ(tokenFiles().size(), 1u);
        stops[i](*m_sim);
        EXPECT_EQ(m_sim->waitExit(10s), 0);
        EXPECT_TRUE(tokenFiles().empty());
        m_sim.reset();
    }
}

TEST_F(BoardSimTest, EndOfInputDoesNotQuit)
{
    startSim();
    m_sim->closeInput();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_sim->waitExit(0ms), std::nullopt) << "BoardSim ended with its input";
    SimConnection connection = connectToSimulation();
    CORBA::ULong errorCode = 0;
    connection.extApps->getCurrentTime(errorCode);
    m_sim->kill(SIGTERM);
    EXPECT_EQ(m_sim->waitExit(10s), 0);
    EXPECT_TRUE(tokenFiles().empty());
    m_simEnded = true;
}

TEST_F(BoardSimTest, HelpExplainsAndBadOptionsAreRefused)
{
    ChildProcess help(inFolder(BOARDSIM_PATH, {"--help"}));
    EXPECT_EQ(help.waitExit(10s), 0);
    EXPECT_GE(help.out().indexOfLine("  --firmware none   post nothing of its own (for tests)"), 0);

    ChildProcess bad(inFolder(BOARDSIM_PATH, {"--firmware", "blinky"}));
    EXPECT_EQ(bad.waitExit(10s), 2);
    EXPECT_TRUE(tokenFiles().empty());
}

} // namespace
} // namespace simtest
