// Lines on the bridge's standard input: the echo, the posts that reach the simulation, the
// terminator, line ends, malformed lines and the end of input.

#include "RelayFixture.h"

namespace relaytest {
namespace {

// Every post BoardSim has traced so far.
std::vector<std::string> postedLines(BoardSim &simulation)
{
    EXPECT_TRUE(simulation.sync());
    return simulation.trace().linesStartingWith("posted ");
}

TEST_F(RelayTest, InputLinesAreEchoedAndPostedIntoTheirPortsMailBoxes)
{
    startConnected();
    // Port 0 feeds both its own input and the board's GPIO input, in that order.
    ASSERT_TRUE(relay().send("3:$FF\n0:$1\n4:$abcDEF12\n"));

    for (const char *echo : {"IN:3:$ff", "IN:0:$1", "IN:4:$abcdef12"})
        EXPECT_TRUE(relay().out().waitForExactLine(echo, DEADLINE)) << echo << "\n" << dump();
    const std::vector<std::string> expected = {
        "posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:255",
        "posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:1",
        "posted HARDWARE.GPIO.DigitalIn u32:4 u32:1",
        "posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:2882400018",
    };
    for (const std::string &line : expected)
        ASSERT_TRUE(simulation().trace().waitForExactLine(line, DEADLINE)) << line << "\n" << dump();
    EXPECT_EQ(postedLines(simulation()), expected);
    // With one simulation there, the bridge writes nothing but its echo lines.
    EXPECT_EQ(relay().out().text(), "IN:3:$ff\nIN:0:$1\nIN:4:$abcdef12\n");
    EXPECT_EQ(relay().err().text(), "");
}

TEST_F(RelayTest, PortsOutsideTheBoardAreEchoedButNotPosted)
{
    startConnected();
    // Port 1's line comes last: once it is posted, the two before it have been dealt with.
    ASSERT_TRUE(relay().send("7:$a\n-1:$5\n5:$1\n1:$2\n"));

    ASSERT_TRUE(simulation().trace().waitForExactLine("posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:2", DEADLINE))
        << dump();
    ASSERT_TRUE(relay().out().waitForExactLine("IN:1:$2", DEADLINE));
    EXPECT_EQ(relay().out().lines(), (std::vector<std::string>{"IN:7:$a", "IN:-1:$5", "IN:5:$1", "IN:1:$2"}));
    EXPECT_EQ(postedLines(simulation()), std::vector<std::string>{"posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:2"});
}

TEST_F(RelayTest, TerminatorValueEndsTheBridgeWithExitCodeZero)
{
    startConnected();
    // Whatever follows the terminator is never read.
    ASSERT_TRUE(relay().send("2:$9999\n3:$1\n"));

    const std::optional<int> exitCode = relay().waitExit(DEADLINE);
    ASSERT_TRUE(exitCode.has_value()) << "the bridge did not end\n" << dump();
    EXPECT_EQ(*exitCode, 0) << dump();
    ASSERT_TRUE(relay().out().waitForEnd(DEADLINE));
    EXPECT_EQ(relay().out().text(), "IN:2:$9999\n");
    EXPECT_EQ(postedLines(simulation()), std::vector<std::string>{});
}

TEST_F(RelayTest, CarriageReturnLineEndsAsThePanelSendsThem)
{
    startConnected();
    ASSERT_TRUE(relay().send("3:$A\r\n\r\n4:$B\r\n1:$9999\r\n"));

    const std::optional<int> exitCode = relay().waitExit(DEADLINE);
    ASSERT_TRUE(exitCode.has_value()) << dump();
    EXPECT_EQ(*exitCode, 0);
    ASSERT_TRUE(relay().out().waitForEnd(DEADLINE));
    EXPECT_EQ(relay().out().text(), "IN:3:$a\nIN:4:$b\nIN:1:$9999\n");
    // No line was taken for malformed; the broker's own at-exit warning is all there is.
    EXPECT_EQ(relay().err().text(), "Warning: Middleware not shut down!\n");
    EXPECT_EQ(postedLines(simulation()), (std::vector<std::string>{"posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:10",
                                                                   "posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:11"}));
}

TEST_F(RelayTest, MalformedLinesAreReportedAndSkipped)
{
    startConnected();
    // Each bad line is reported once; the good line after them is relayed as usual. None of
    // them may repeat the values of the good line before.
    ASSERT_TRUE(relay().send("2:$7\n3:FF\r\nx\n3:$\n3:$1FFFFFFFF\n1:$C\n"));

    ASSERT_TRUE(simulation().trace().waitForExactLine("posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:12", DEADLINE))
        << dump();
    ASSERT_TRUE(relay().out().waitForExactLine("IN:1:$c", DEADLINE));
    EXPECT_EQ(relay().out().lines(), (std::vector<std::string>{"IN:2:$7", "IN:1:$c"}));
    EXPECT_EQ(postedLines(simulation()), (std::vector<std::string>{"posted HARDWARE.FGPIO_2.DigitalIn u32:4 u32:7",
                                                                   "posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:12"}));
    const std::vector<std::string> errors = relay().err().lines();
    ASSERT_EQ(errors.size(), 4u) << relay().err().text();
    const char *const badLines[] = {"3:FF", "x", "3:$", "3:$1FFFFFFFF"};
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].rfind("ERROR: ", 0), 0u) << errors[i];
        EXPECT_NE(errors[i].find(badLines[i]), std::string::npos) << errors[i];
        // The panel splits its log on CR as well: a report is one line there too.
        EXPECT_EQ(errors[i].find('\r'), std::string::npos) << errors[i];
    }
}

TEST_F(RelayTest, EndOfInputEndsTheBridgeWithExitCodeZero)
{
    startConnected();
    // The last line has no line end: it still counts.
    ASSERT_TRUE(relay().send("3:$5"));
    relay().closeInput();

    const std::optional<int> exitCode = relay().waitExit(DEADLINE);
    ASSERT_TRUE(exitCode.has_value()) << "the bridge did not end\n" << dump();
    EXPECT_EQ(*exitCode, 0) << dump();
    ASSERT_TRUE(relay().out().waitForEnd(DEADLINE));
    EXPECT_EQ(relay().out().text(), "IN:3:$5\n");
    EXPECT_EQ(postedLines(simulation()), std::vector<std::string>{"posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:5"});
}

} // namespace
} // namespace relaytest
