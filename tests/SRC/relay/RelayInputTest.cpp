// SPDX-License-Identifier: GPL-3.0-or-later
// Lines on the bridge's standard input: the echo, the posts that reach the simulation, the
// terminator, line ends, malformed lines, the end of input, and more lines than the bridge holds
// during a restart.

#include "RelayFixture.h"

#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/extapps/common/BoardSimSession.h"

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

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
    EXPECT_EQ(relayText(), "IN:3:$ff\nIN:0:$1\nIN:4:$abcdef12\n");
    EXPECT_EQ(errorsUntilTheEnd(), "");
}

TEST_F(RelayTest, PortsOutsideTheBoardAreEchoedButNotPosted)
{
    startConnected();
    // Port 1's line comes last: once it is posted, the two before it have been dealt with.
    ASSERT_TRUE(relay().send("7:$a\n-1:$5\n5:$1\n1:$2\n"));

    ASSERT_TRUE(simulation().trace().waitForExactLine("posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:2", DEADLINE))
        << dump();
    ASSERT_TRUE(relay().out().waitForExactLine("IN:1:$2", DEADLINE));
    EXPECT_EQ(relayLines(), (std::vector<std::string>{"IN:7:$a", "IN:-1:$5", "IN:5:$1", "IN:1:$2"}));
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
    EXPECT_EQ(relayText(), "IN:2:$9999\n");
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
    ASSERT_TRUE(relay().err().waitForEnd(DEADLINE));
    EXPECT_EQ(relayText(), "IN:3:$a\nIN:4:$b\nIN:1:$9999\n");
    // Nothing was taken for malformed; the broker's own at-exit warning is all there is.
    EXPECT_EQ(relay().err().text(), "Warning: Middleware not shut down!\n");
    EXPECT_EQ(postedLines(simulation()), (std::vector<std::string>{"posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:10",
                                                                   "posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:11"}));
}

TEST_F(RelayTest, SeveralItemsOnALineAreEchoedAndPostedInOrder)
{
    startConnected();
    ASSERT_TRUE(relay().send("3:$1 4:$2\t1:$3\r\n2:$4 \n"));

    const std::vector<std::string> expected = {
        "posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:1",
        "posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:2",
        "posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:3",
        "posted HARDWARE.FGPIO_2.DigitalIn u32:4 u32:4",
    };
    ASSERT_TRUE(simulation().trace().waitForExactLine(expected.back(), DEADLINE)) << dump();
    ASSERT_TRUE(relay().out().waitForExactLine("IN:2:$4", DEADLINE)) << dump();
    EXPECT_EQ(relayLines(), (std::vector<std::string>{"IN:3:$1", "IN:4:$2", "IN:1:$3", "IN:2:$4"}));
    EXPECT_EQ(postedLines(simulation()), expected);
    EXPECT_EQ(errorsUntilTheEnd(), "");
}

TEST_F(RelayTest, MalformedItemsAreReportedAndSkipped)
{
    startConnected();
    // Each bad token is reported once and never posted; the good items around them are relayed as
    // usual, and none of the bad ones may repeat the values of the good one before.
    const std::string input = std::string("2:$7\n3:FF\r\nx\n3:$\n3:$1FFFFFFFF\n1:$101junk\n1:$105:$6 1:$106g\n"
                                          "1:$0x5\n+1:$10e\n\x0b" "1:$1\n") +
                              std::string("\0garbage\n\0" "1:$111\n", 17) + "1:$C\n";
    const std::vector<std::string> bad = {"3:FF",    "x",      "3:$",    "3:$1FFFFFFFF", "1:$101junk",
                                          "1:$105:$6", "1:$106g", "1:$0x5", "+1:$10e",      "\\x0b1:$1",
                                          "\\x00garbage", "\\x001:$111"};
    ASSERT_TRUE(relay().send(input));

    ASSERT_TRUE(simulation().trace().waitForExactLine("posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:12", DEADLINE))
        << dump();
    ASSERT_TRUE(relay().out().waitForExactLine("IN:1:$c", DEADLINE));
    // Standard error has a reader of its own: wait for every report, not only for the echo.
    ASSERT_TRUE(relay().err().waitForCount("ERROR: ", bad.size(), DEADLINE)) << dump();
    EXPECT_EQ(relayLines(), (std::vector<std::string>{"IN:2:$7", "IN:1:$c"}));
    EXPECT_EQ(postedLines(simulation()), (std::vector<std::string>{"posted HARDWARE.FGPIO_2.DigitalIn u32:4 u32:7",
                                                                   "posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:12"}));
    const std::vector<std::string> errors = relay().err().lines();
    ASSERT_EQ(errors.size(), bad.size()) << relay().err().text();
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].rfind("ERROR: ignored input \"" + bad[i] + "\": ", 0), 0u) << errors[i];
        // The panel splits its log on CR as well: a report is one line there too.
        EXPECT_EQ(errors[i].find('\r'), std::string::npos) << errors[i];
    }
}

// Resident set size of a process, from /proc.
std::size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return static_cast<std::size_t>(std::stoul(line.substr(6)));
    }
    return 0;
}

TEST_F(RelayTest, FiftyMegabyteLineIsReportedOnceAndNeverHeld)
{
    startConnected();
    // Once an item was relayed, the bridge is in its line loop with its buffers in place.
    ASSERT_TRUE(relay().sendLine("2:$2"));
    ASSERT_TRUE(relay().out().waitForExactLine("IN:2:$2", DEADLINE)) << dump();
    const std::size_t before = residentKiB(relay().pid());

    // Written from a thread of its own: the bridge reads it while it comes.
    const std::string flood(50 * 1024 * 1024, 'a');
    bool written = false;
    std::thread writer([&] { written = relay().send(flood); });
    ASSERT_TRUE(relay().err().waitForLine("ERROR: ignored input \"aaaa", DEADLINE)) << dump();
    writer.join();
    ASSERT_TRUE(written);
    // The line has not ended yet; the bridge has read past it all the same.
    ASSERT_TRUE(relay().send("\n3:$3\n"));
    ASSERT_TRUE(relay().out().waitForExactLine("IN:3:$3", DEADLINE)) << dump();
    const std::size_t after = residentKiB(relay().pid());
    ASSERT_GT(before, 0u);
    // Holding the line would add 50 MiB; a few pages of buffers and broker traffic may come.
    EXPECT_LT(after, before + 4 * 1024) << before << " KiB before, " << after << " KiB after";
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers' shadow memory alone is larger than this.
    EXPECT_LT(after, 16u * 1024) << after << " KiB";
#endif
    EXPECT_EQ(relay().err().lines(),
              std::vector<std::string>{"ERROR: ignored input \"" + std::string(80, 'a') +
                                       "...\": line longer than 4096 bytes"});
    EXPECT_TRUE(simulation().trace().waitForExactLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:3", DEADLINE));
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
    EXPECT_EQ(relayText(), "IN:3:$5\n");
    EXPECT_EQ(postedLines(simulation()), std::vector<std::string>{"posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:5"});
}

// The values BoardSim traced as posted into one port's input mailbox after `mark`.
std::vector<std::uint32_t> postedValuesSince(BoardSim &simulation, std::size_t mark, int port)
{
    std::vector<std::uint32_t> values;
    const std::string prefix = "posted HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalIn u32:4 u32:";
    const std::vector<std::string> trace = simulation.trace().lines();
    for (std::size_t i = mark; i < trace.size(); ++i)
        if (trace[i].compare(0, prefix.size(), prefix) == 0)
            values.push_back(static_cast<std::uint32_t>(std::stoul(trace[i].substr(prefix.size()))));
    return values;
}

// A participant that keeps a restart open: told of it after the bridge, it answers only once
// released, and the simulation waits for the answer.
class HeldRestart : public vlmExtApps::CheckpointRestoreClient
{
public:
    explicit HeldRestart(vlmExtApps::ExtAppsClient *session) : CheckpointRestoreClient(session)
    {
        session->addCheckpointRestoreClient(this);
    }
    ~HeldRestart() override
    {
        release();
        withdraw();
    }

    // Broker thread.
    void beginOfStart() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, DEADLINE, [this] { return m_released; });
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, DEADLINE, [this] { return m_held; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex; // guards m_held and m_released
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

TEST_F(RelayTest, PastTheHoldLimitOfARestartEachPortEndsWithItsLatestValueAndOneWarning)
{
    startConnected();
    testsupport::ScopedEnvironment tokens("VELMORA_SIMTOKEN_DIR", m_tokens);
    vlmExtApps::ExtAppsClient session(session_test::findExtAppsSIOR(), "generic_ext_app", "");
    ASSERT_TRUE(session.start(vlmExtApps::DIRECT_CALLBACKS));
    HeldRestart holder(&session);
    const std::size_t mark = simulation().trace().mark();
    ASSERT_TRUE(simulation().command("restart"));
    // Told after the bridge: the bridge now holds its input lines.
    ASSERT_TRUE(holder.waitUntilHeld()) << dump();

    // Port 3's first value is held, then port 1 fills the hold up to its limit (10,000 lines),
    // then two more values of port 3 find it full.
    constexpr std::uint32_t HELD = 0xa1, DROPPED = 0xb1, LATEST = 0xb2;
    constexpr std::uint32_t FILLING = 9999;
    std::string lines = "3:$a1\n";
    for (std::uint32_t value = 1; value <= FILLING; ++value) {
        char line[16];
        std::snprintf(line, sizeof line, "1:$%x\n", value);
        lines += line;
    }
    lines += "3:$b1\n3:$b2\n";
    ASSERT_TRUE(relay().send(lines));
    ASSERT_TRUE(relay().out().waitForExactLine("IN:3:$b2", DEADLINE)) << dump();
    holder.release();
    ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, "restarted", DEADLINE)) << dump();
    ASSERT_FALSE(simulation().trace().waitForLineSince(mark, "notify-failed ", 0ms).has_value())
        << "the restart was not held while the lines went in\n" << dump();

    // The new simulation gets the held lines in order, then port 3's latest value.
    ASSERT_TRUE(simulation().trace().waitForExactLineSince(
        mark, "posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:" + std::to_string(LATEST), DEADLINE))
        << dump();
    ASSERT_TRUE(simulation().sync());
    EXPECT_EQ(postedValuesSince(simulation(), mark, 3), (std::vector<std::uint32_t>{HELD, LATEST}))
        << "not " << DROPPED << ", and nothing after the latest value";
    std::vector<std::uint32_t> filling(FILLING);
    for (std::uint32_t value = 1; value <= FILLING; ++value)
        filling[value - 1] = value;
    EXPECT_EQ(postedValuesSince(simulation(), mark, 1), filling);
    EXPECT_EQ(errorsUntilTheEnd(),
              "WARNING: more than 10000 input lines during a restore or restart; only the latest value of each "
              "port is posted after it.\n");
}

} // namespace
} // namespace relaytest
