// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFixture.h"

#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"
#include "discovery/SimulationList.h"

#include "Velmora.hh"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace simtest {
namespace {

// Follows BoardSim as a process from start to end: how clients find it through its token, which
// events stop it, what it withdraws from the registry, which options it refuses, and which
// leftovers of killed processes it removes. Most tests run the fixture's m_sim, which TearDown
// stops. The option and SRAM folder tests create local children that TearDown does not know, so
// they see to the exit themselves. The token file serves as evidence throughout, because it has to
// be there once BoardSim is ready and gone after an orderly exit.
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
    // The sleep lasts at least 20 ms, which is 20000000 ns, so simulated time may not lag behind
    // real time at the default speed.
    EXPECT_GE(extApps->getCurrentTime(errorCode) - before, 20000000u) << "simulation time advances in ns";
    EXPECT_EQ(extApps->getSimRunState(errorCode), vlmExtAppsPhysicalLayer::RUNSTATE_2);

    // getSimControlRootSIOR leads to the registry of the token, which holds SimControl.
    CORBA::String_var root = extApps->getSimControlRootSIOR(errorCode);
    // The token, ExtApps and, further down, SimControl must all lead to the same registry
    // reference; otherwise clients that enter by different ways would not see the same services.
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
        // The stops have no names, so a failure shows the index: 0 is the console's quit, 1
        // SIGTERM and 2 SIGINT.
        SCOPED_TRACE("way " + std::to_string(i));
        startSim();
        ASSERT_EQ(tokenFiles().size(), 1u);
        stops[i](*m_sim);
        EXPECT_EQ(m_sim->waitExit(10s), 0);
        // The next pass expects exactly one token, so one left behind here would fail that pass as
        // well.
        EXPECT_TRUE(tokenFiles().empty());
        // Leaves TearDown nothing to stop after the last pass.
        m_sim.reset();
    }
}

TEST_F(BoardSimTest, EndOfInputDoesNotQuit)
{
    startSim();
    m_sim->closeInput();
    std::this_thread::sleep_for(300ms);
    // A limit of 0 ms merely polls, and nullopt means that the process is still running.
    EXPECT_EQ(m_sim->waitExit(0ms), std::nullopt) << "BoardSim ended with its input";
    // Connecting anew and making a call shows that BoardSim still serves clients, which a living
    // process alone would not prove.
    SimConnection connection = connectToSimulation();
    CORBA::ULong errorCode = 0;
    connection.extApps->getCurrentTime(errorCode);
    // With the input closed, quit can no longer be typed, so a signal has to end the process.
    m_sim->kill(SIGTERM);
    EXPECT_EQ(m_sim->waitExit(10s), 0);
    EXPECT_TRUE(tokenFiles().empty());
    m_simEnded = true;
}

TEST_F(BoardSimTest, AClientsClaimInTheRegistryGoesWithTheSimulationUnmentioned)
{
    ChildSpec launch = inFolder(BOARDSIM_PATH, {"--firmware", "none"});
    // The fixture normally passes standard error through to the test run. This test reads it at
    // the end, so it launches BoardSim itself instead of using startSim.
    launch.collectError = true;
    m_sim = std::make_unique<ChildProcess>(launch);
    ASSERT_EQ(m_sim->out().waitForLineSince(0, "ready ").value_or(""), "ready " + std::to_string(m_sim->pid()));
    // An object of this process, claimed under a name as a bridge claims its place.
    Active<RecordingHandler> claimed;
    // The process number keeps the name apart from claims made by other processes.
    const std::string name = "PinRelay." + std::to_string(::getpid());
    // Looks the simulation up afresh on every use, so the claim after the restart goes to the
    // registry that is current then.
    const auto claim = [&] {
        SimConnection connection = connectToSimulation();
        CORBA::Object_var object = nVelmora::stringToObject(connection.registrySIOR);
        Velmora::ServiceRegistry_var registry = Velmora::ServiceRegistry::_narrow(object.in());
        CORBA::Object_var reference = nVelmora::stringToObject(claimed.sior());
        registry->add(reference.in(), name.c_str());
        EXPECT_TRUE(nVelmora::isServiceAvailable(connection.registrySIOR, name));
    };
    // Both ends of a simulation run: a restart and the end of BoardSim.
    claim();
    // Waiting for "restarted" keeps the second claim from landing in the run that is just ending.
    EXPECT_TRUE(command("restart", {"restarting", "restarted"}));
    claim();
    m_sim->sendLine("quit");
    EXPECT_EQ(m_sim->waitExit(10s), 0);
    m_simEnded = true;
    // The text is complete only at the end of the stream; checked earlier, a late complaint could
    // be missed.
    EXPECT_TRUE(m_sim->err().waitForEnd());
    EXPECT_EQ(m_sim->err().text().find("registered servants"), std::string::npos) << m_sim->err().text();
}

TEST_F(BoardSimTest, HelpExplainsAndBadOptionsAreRefused)
{
    ChildProcess help(inFolder(BOARDSIM_PATH, {"--help"}));
    EXPECT_EQ(help.waitExit(10s), 0);
    EXPECT_GE(help.out().indexOfLine("  --firmware none   no core; post nothing of its own (for tests)"), 0);
    EXPECT_GE(help.out().indexOfLine("  --speed FACTOR    simulated time runs at FACTOR times real time (default 1: the demo's"), 0);

    ChildProcess bad(inFolder(BOARDSIM_PATH, {"--firmware", "blinky"}));
    // Refused options give 2, so a caller can tell them from an orderly end, which gives 0.
    EXPECT_EQ(bad.waitExit(10s), 2);
    EXPECT_TRUE(tokenFiles().empty());
}

} // namespace
} // namespace simtest

namespace simtest {
namespace {

// The SRAM folders ("BoardSim-XXXXXX") in a temporary folder, by name.
std::vector<std::string> sramFolders(const std::string &temporary)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(temporary, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("BoardSim-", 0) == 0)
            names.push_back(name);
    }
    // Directory iteration has no defined order, so sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Moves access and modification time back by 60 seconds, so that an entry made by the test no
// longer looks new.
void backdate(const std::string &path)
{
    const std::time_t then = std::time(nullptr) - 60;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    // Without AT_SYMLINK_NOFOLLOW the target of a link would get the old time and the link itself
    // would stay new.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(BoardSimTest, SramFoldersOfKilledSimulationsAreReclaimedAtStart)
{
    const std::string temporary = m_directory.folder("tmp");
    ChildSpec launch = inFolder(BOARDSIM_PATH, {"--firmware", "none"});
    // A private temporary folder keeps other BoardSims on the machine out of the counts.
    launch.environment["TMPDIR"] = temporary;
    const auto waitReady = [](ChildProcess &sim) {
        return sim.out().waitForLine("ready ").value_or("") == "ready " + std::to_string(sim.pid());
    };

    {
        ChildProcess killed(launch);
        ASSERT_TRUE(waitReady(killed));
        // SIGKILL cannot be caught, so the process gets no chance to remove its folder.
        killed.kill(SIGKILL);
    }
    const std::vector<std::string> abandoned = sramFolders(temporary);
    ASSERT_EQ(abandoned.size(), 1u);
    ChildProcess living(launch);
    ASSERT_TRUE(waitReady(living));
    std::vector<std::string> kept = sramFolders(temporary);
    // The abandoned folder is still new when the second simulation starts, so it survives that
    // start and both folders are present.
    ASSERT_EQ(kept.size(), 2u);
    kept.erase(std::find(kept.begin(), kept.end(), abandoned[0]));
    // Both get the same age, so the next start has to tell the dead simulation's folder from the
    // living one's by something other than time.
    for (const std::string &name : {abandoned[0], kept[0]})
        backdate(temporary + "/" + name);

    // Look-alikes that are not ours to remove: a link to a folder elsewhere, a plain file, and a
    // folder made just now (its BoardSim may be about to lock it).
    const std::string elsewhere = m_directory.folder("elsewhere");
    { std::ofstream(elsewhere + "/SRAM-keep") << "data"; }
    ASSERT_EQ(::symlink(elsewhere.c_str(), (temporary + "/BoardSim-link00").c_str()), 0);
    backdate(temporary + "/BoardSim-link00");
    { std::ofstream(temporary + "/BoardSim-file00") << "not a folder"; }
    backdate(temporary + "/BoardSim-file00");
    ASSERT_EQ(::mkdir((temporary + "/BoardSim-fresh0").c_str(), 0700), 0);
    // kept now holds four names: the living simulation's folder, the link, the plain file and the
    // fresh folder.
    for (const char *name : {"BoardSim-link00", "BoardSim-file00", "BoardSim-fresh0"})
        kept.push_back(name);

    ChildProcess next(launch);
    ASSERT_TRUE(waitReady(next));
    const std::vector<std::string> after = sramFolders(temporary);
    EXPECT_EQ(std::count(after.begin(), after.end(), abandoned[0]), 0) << "the killed simulation's folder stays";
    for (const std::string &name : kept)
        EXPECT_EQ(std::count(after.begin(), after.end(), name), 1) << name;
    // Four kept entries and the new folder make five; the abandoned one is no longer among them.
    EXPECT_EQ(after.size(), kept.size() + 1); // and the new simulation's own
    // Clean-up that followed the link would have deleted this file.
    EXPECT_TRUE(std::filesystem::exists(elsewhere + "/SRAM-keep"));

    // Both quits take one folder each, so the five entries shrink to the three look-alikes.
    for (ChildProcess *sim : {&living, &next}) {
        sim->sendLine("quit");
        EXPECT_EQ(sim->waitExit(10s), 0);
    }
    // A simulation that quits takes its folder with it.
    EXPECT_EQ(sramFolders(temporary).size(), 3u);
}

} // namespace
} // namespace simtest
