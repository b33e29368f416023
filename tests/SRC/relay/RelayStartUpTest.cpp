// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up of the bridge: waiting for a simulation, several simulations, and a simulation that
// refuses one of the output mailboxes.

#include "RelayFixture.h"

#include <fstream>
#include <initializer_list>
#include <unistd.h>
#include <regex>
#include <sstream>

namespace relaytest {
namespace {

const char *const WAITING_TEXT = "Waiting for simulation to get ready.";

TEST_F(RelayTest, WaitsWithDotsUntilASimulationStartsThenConnects)
{
    startRelay();
    // Two dots: the bridge has looked at least twice more and still found nothing.
    ASSERT_TRUE(relay().out().waitForText(std::string(WAITING_TEXT) + "..", DEADLINE)) << dump();
    EXPECT_EQ(relay().err().text(), "");

    BoardSim &simulation = startSimulation();
    ASSERT_TRUE(simulation.ready());
    ASSERT_TRUE(simulation.waitForOutputMailBoxes()) << dump();
    ASSERT_TRUE(waitForInitialLevels()) << dump();
    ASSERT_TRUE(relay().sendLine("3:$1"));
    ASSERT_TRUE(relay().out().waitForExactLine("IN:3:$1", DEADLINE)) << dump();

    // The waiting text and its dots stay on their line, and the board's current levels, which
    // come first, each begin a line of their own: the panel reads only whole port lines.
    EXPECT_TRUE(std::regex_match(relay().out().text(),
                                 std::regex("Waiting for simulation to get ready\\.\\.+\n([0-4]:\\$ffffffff\n){5}IN:3:\\$1\n")))
        << relay().out().text();
    // Its line end goes to standard error instead.
    EXPECT_EQ(errorsUntilTheEnd(), "\n");
    EXPECT_TRUE(simulation.trace().waitForExactLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:1", DEADLINE));
}

// True once `chosen` traced all five output mailboxes; the other simulations then must have none.
::testing::AssertionResult onlyChosenHasMailBoxes(BoardSim &chosen, std::initializer_list<BoardSim *> others)
{
    if (!chosen.waitForOutputMailBoxes())
        return ::testing::AssertionFailure() << "the chosen simulation got no output mailboxes";
    if (chosen.trace().linesStartingWith("created ").size() != 5u)
        return ::testing::AssertionFailure() << "not five output mailboxes";
    for (BoardSim *other : others) {
        if (!other->sync())
            return ::testing::AssertionFailure() << "another simulation did not answer";
        if (!other->trace().linesStartingWith("created ").empty() ||
            !other->trace().linesStartingWith("registered ").empty())
            return ::testing::AssertionFailure() << "another simulation was used too";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(RelayTest, WarnsAboutSeveralSimulationsAndConnectsToTheMostRecentlyStarted)
{
    BoardSim &first = startSimulation();
    ASSERT_TRUE(first.ready());
    BoardSim &second = startSimulation();
    ASSERT_TRUE(second.ready());
    startRelay();

    ASSERT_TRUE(relay().err().waitForExactLine("WARNING: there seem to be multiple simulations running. GUI will "
                                               "connect to first simulation it finds!",
                                               DEADLINE))
        << dump();
    ASSERT_TRUE(relay().err().waitForExactLine("WARNING: connecting to the most recently started one (pid " +
                                                   std::to_string(second.pid()) + "); set VELMORA_SIM_PID to choose.",
                                               DEADLINE))
        << dump();
    EXPECT_TRUE(onlyChosenHasMailBoxes(second, {&first})) << dump();
    EXPECT_EQ(relay().out().text().find(WAITING_TEXT), std::string::npos);
}

TEST_F(RelayTest, SimulationPidInTheEnvironmentChoosesTheSimulation)
{
    BoardSim &first = startSimulation();
    ASSERT_TRUE(first.ready());
    BoardSim &second = startSimulation();
    ASSERT_TRUE(second.ready());
    // Blanks around the number are forgiven, as a shell script may leave them.
    startRelay({{"VELMORA_SIM_PID", " " + std::to_string(first.pid()) + " "}});

    EXPECT_TRUE(onlyChosenHasMailBoxes(first, {&second})) << dump();
    ASSERT_TRUE(relay().sendLine("3:$1"));
    ASSERT_TRUE(first.trace().waitForExactLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:1", DEADLINE)) << dump();
    ASSERT_TRUE(relay().out().waitForExactLine("IN:3:$1", DEADLINE)) << dump();
    // The user chose: no warning, no waiting; only the board's levels and the echo.
    std::vector<std::string> echoes;
    for (const std::string &line : relay().out().lines())
        if (line.size() < 2 || line.substr(1) != ":$ffffffff")
            echoes.push_back(line);
    EXPECT_EQ(echoes, std::vector<std::string>{"IN:3:$1"});
    EXPECT_EQ(errorsUntilTheEnd(), "");
}

TEST_F(RelayTest, SimulationPidNotRunningYetIsWaitedFor)
{
    BoardSim &running = startSimulation();
    ASSERT_TRUE(running.ready());
    // A process id that is no simulation's: this test's own.
    startRelay({{"VELMORA_SIM_PID", std::to_string(::getpid())}});

    ASSERT_TRUE(relay().out().waitForText(std::string(WAITING_TEXT) + "...", DEADLINE)) << dump();
    ASSERT_TRUE(running.sync());
    EXPECT_EQ(running.trace().linesStartingWith("created "), std::vector<std::string>{});
    EXPECT_EQ(relay().err().text(), "");
}

TEST_F(RelayTest, SimulationPidThatIsNoNumberEndsTheBridge)
{
    for (const char *value : {"abc", "12x", "-5", "0", "99999999999"}) {
        SCOPED_TRACE(value);
        startRelay({{"VELMORA_SIM_PID", value}});
        const std::optional<int> exitCode = relay().waitExit(DEADLINE);
        ASSERT_TRUE(exitCode.has_value()) << dump();
        EXPECT_EQ(*exitCode, 1);
        ASSERT_TRUE(relay().err().waitForEnd(DEADLINE));
        EXPECT_EQ(relay().err().lines(),
                  std::vector<std::string>{std::string("FATAL ERROR: VELMORA_SIM_PID=\"") + value +
                                           "\" is not a process id."});
        ASSERT_TRUE(relay().out().waitForEnd(DEADLINE));
        EXPECT_EQ(relay().out().text(), "");
    }
}

// The broker's invocation trace, written to ".corba_log" in the bridge's working folder.
std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(RelayTest, RefusedOutputMailBoxEndsTheBridgeWithTheFatalText)
{
    BoardSim &simulation = startSimulation();
    ASSERT_TRUE(simulation.ready());
    ASSERT_TRUE(simulation.command(std::string("refuse ") + OUTPUT_MAILBOX[2]));
    ASSERT_TRUE(simulation.sync());
    // The broker lists every remote call it makes, so the log shows which mailboxes were opened.
    startRelay({{"ORBtraceInvocations", "1"}});
    // A line waiting on input must not be relayed: the bridge never gets to its loop.
    ASSERT_TRUE(relay().sendLine("3:$1"));

    const std::optional<int> exitCode = relay().waitExit(DEADLINE);
    ASSERT_TRUE(exitCode.has_value()) << "the bridge did not end\n" << dump();
    EXPECT_EQ(*exitCode, 255) << dump();
    ASSERT_TRUE(relay().err().waitForEnd(DEADLINE));
    EXPECT_NE(relay().err().text().find("\nFATAL ERRO: could not create HARDWARE.FGPIO_2.DigitalOut mailbox.\n"),
              std::string::npos)
        << relay().err().text();
    // Nothing was echoed; the two mailboxes created may have shown their ports' levels.
    ASSERT_TRUE(relay().out().waitForEnd(DEADLINE));
    for (const std::string &line : relay().out().lines())
        EXPECT_TRUE(line == "0:$ffffffff" || line == "1:$ffffffff") << line;

    ASSERT_TRUE(simulation.sync());
    EXPECT_EQ(simulation.trace().linesStartingWith("created "),
              (std::vector<std::string>{"created HARDWARE.FGPIO_0.DigitalOut 10", "created HARDWARE.FGPIO_1.DigitalOut 10"}));
    EXPECT_EQ(simulation.trace().linesStartingWith("refused "),
              std::vector<std::string>{"refused HARDWARE.FGPIO_2.DigitalOut"});
    EXPECT_EQ(simulation.trace().linesStartingWith("posted "), std::vector<std::string>{});

    const std::string log = readFile(relayFolder() + "/.corba_log");
    EXPECT_NE(log.find("'createMailBox'"), std::string::npos) << "no invocation trace in the log:\n" << log;
    EXPECT_EQ(log.find("'getMailBoxSIOR'"), std::string::npos) << log;
}

} // namespace
} // namespace relaytest
