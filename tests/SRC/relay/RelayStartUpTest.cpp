// Start-up of the bridge: waiting for a simulation, several simulations, and a simulation that
// refuses one of the output mailboxes.

#include "RelayFixture.h"

#include <fstream>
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
    ASSERT_TRUE(relay().sendLine("3:$1"));
    ASSERT_TRUE(relay().out().waitForLine("", DEADLINE).has_value()) << dump();

    // The waiting ends without a line end on standard output: the echo follows the dots.
    EXPECT_TRUE(std::regex_match(relay().out().text(), std::regex("Waiting for simulation to get ready\\.\\.+IN:3:\\$1\n")))
        << relay().out().text();
    // Its line end goes to standard error instead.
    EXPECT_EQ(relay().err().text(), "\n");
    EXPECT_TRUE(simulation.trace().waitForExactLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:1", DEADLINE));
}

TEST_F(RelayTest, WarnsAboutSeveralSimulationsAndConnectsToOne)
{
    BoardSim &first = startSimulation();
    BoardSim &second = startSimulation();
    ASSERT_TRUE(first.ready() && second.ready());
    startRelay();

    ASSERT_TRUE(relay().err().waitForExactLine("WARNING: there seem to be multiple simulations running. GUI will "
                                               "connect to first simulation it finds!",
                                               DEADLINE))
        << dump();
    // Whichever the list names first gets all five output mailboxes; the other gets none.
    const std::string lastMailBox = std::string("created ") + OUTPUT_MAILBOX[4] + " 10";
    const auto deadline = Clock::now() + DEADLINE;
    BoardSim *chosen = nullptr;
    while (!chosen && Clock::now() < deadline) {
        for (BoardSim *candidate : {&first, &second})
            if (!candidate->trace().linesStartingWith(lastMailBox).empty())
                chosen = candidate;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(chosen, nullptr) << dump();
    BoardSim &other = chosen == &first ? second : first;
    EXPECT_EQ(chosen->trace().linesStartingWith("created ").size(), 5u) << dump();
    ASSERT_TRUE(other.sync());
    EXPECT_EQ(other.trace().linesStartingWith("created "), std::vector<std::string>{});
    EXPECT_EQ(other.trace().linesStartingWith("registered "), std::vector<std::string>{});
    EXPECT_EQ(relay().out().text().find(WAITING_TEXT), std::string::npos);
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
    EXPECT_EQ(relay().out().text(), "");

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
