// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl watch in a real terminal (tmux): it shows the board, its keys reach the board, and q
// or a signal gives the terminal back in the state it was.

#include "tests/ctl/e2e/CtlFixture.h"
#include "tests/ctl/e2e/TmuxSession.h"

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

namespace {

using namespace ctltest;

class WatchTest : public CtlTest
{
protected:
    void SetUp() override
    {
        CtlTest::SetUp();
        if (!haveCommand("tmux"))
            GTEST_SKIP() << "tmux not installed";
        sim = startSim();
        // After boardctl the shell shows its exit code and the terminal's modes, then waits.
        std::ofstream(dir.file("watch.sh")) << "cd '" << work << "'\n"
                                            << "VELMORA_SIMTOKEN_DIR='" << tokens << "' '" << BOARDCTL_PATH << "' watch\n"
                                            << "echo \"exit=$?\"\nstty -a | tr ' ' '\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '\n"
                                            << "echo\nsleep 120\n";
        tmux = std::make_unique<TmuxSession>(dir.file("tmux.sock"), "sh " + dir.file("watch.sh"));
        ASSERT_TRUE(tmux->started());
        ASSERT_TRUE(tmux->waitForScreen("boardctl watch: simulation " + std::to_string(sim->pid()))) << tmux->screen();
        ASSERT_FALSE(sim->waitFor("created HARDWARE.FGPIO_4.DigitalOut").empty());
    }
    void expectTerminalRestored(const std::string &exitLine)
    {
        EXPECT_TRUE(tmux->waitForScreen(exitLine)) << tmux->screen();
        EXPECT_TRUE(tmux->waitForScreen("icanon echo")) << tmux->screen();
    }

    std::unique_ptr<testsupport::BoardSimProcess> sim;
    std::unique_ptr<TmuxSession> tmux;
};

TEST_F(WatchTest, ShowsTheBoardAndItsKeysDriveIt)
{
    sim->command("out 2 0xffffff99");
    sim->command("out 3 0xffffffc0");
    sim->command("out 1 0xfffbffff");
    EXPECT_TRUE(tmux->waitForScreen("digits \"40\"")) << tmux->screen();
    EXPECT_TRUE(tmux->waitForScreen("(***) on")) << tmux->screen();
    EXPECT_TRUE(tmux->waitForScreen("FGPIO2   ----------  0xffffff99")) << tmux->screen();
    // The left digit's figure: "4" has both upper verticals and the middle bar.
    EXPECT_TRUE(tmux->waitForScreen("|   |   |   |")) << tmux->screen();

    tmux->keys("1");
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:4294967087").empty()); // pressed
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:4294967103").empty()); // released
    tmux->keys("a");
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:4294967167").empty()); // DIP 1 on
    EXPECT_TRUE(tmux->waitForScreen("FGPIO4   0xffffff7f")) << tmux->screen();
    tmux->keys("h");
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:4294967166").empty()); // and DIP 8

    tmux->keys("q");
    expectTerminalRestored("exit=0");
}

TEST_F(WatchTest, ASignalEndsTheViewAndRestoresTheTerminal)
{
    const int shell = tmux->panePid();
    ASSERT_GT(shell, 0);
    // boardctl is the shell's one child.
    const std::string children = readFile("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    const int watch = std::atoi(children.c_str());
    ASSERT_GT(watch, 0) << children;
    ASSERT_EQ(::kill(watch, SIGTERM), 0);
    expectTerminalRestored("exit=0");
}

// Against the demo firmware: what is done in the view becomes a scenario that passes when run
// against a fresh simulation; the blinking LED is left out.
TEST_F(CtlTest, WatchRecordsAScenarioThatReplays)
{
    if (!haveCommand("tmux"))
        GTEST_SKIP() << "tmux not installed";
    const std::string recording = work + "/recorded.yaml";
    std::ofstream(dir.file("record.sh")) << "cd '" << work << "'\n'" << BOARDCTL_PATH
                                         << "' watch --start-sim --record recorded.yaml\necho \"exit=$?\"\nsleep 120\n";
    TmuxSession tmux(dir.file("tmux.sock"), "sh " + dir.file("record.sh"));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitForScreen("recording to recorded.yaml")) << tmux.screen();
    // Reset the counter, count one up, DIP 1 on; each given time to settle.
    for (const char *key : {"3", "1", "a"}) {
        tmux.keys(key);
        std::this_thread::sleep_for(3s);
    }
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitForScreen("exit=0", 60s)) << tmux.screen();

    const std::string yaml = readFile(recording);
    EXPECT_NE(yaml.find("name: \"recorded\""), std::string::npos) << yaml;
    // The view holds a switch 100 ms; the hold is what the bridge's echoes showed, in 10 ms steps
    // (on a loaded machine the echoes may lie further apart).
    EXPECT_TRUE(std::regex_search(yaml, std::regex("  - press: \\{switch: 3, hold: [1-9][0-9]*0ms\\}\n  - wait-digits: \"00\"\n")))
        << yaml;
    EXPECT_TRUE(std::regex_search(yaml, std::regex("  - press: \\{switch: 1, hold: [1-9][0-9]*0ms\\}\n  - wait-digits: \"01\"\n")))
        << yaml;
    EXPECT_NE(yaml.find("  - dip: [1]\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("# the LED did not stand still"), std::string::npos) << yaml;
    EXPECT_EQ(yaml.find("wait-led"), std::string::npos) << yaml;

    testsupport::ChildProcess replay(boardctl({"run", "--start-sim", recording}));
    ASSERT_TRUE(replay.started());
    EXPECT_TRUE(replay.out().waitForExactLine("1 passed, 0 failed", RUN_DEADLINE)) << replay.out().text() << yaml;
    EXPECT_EQ(replay.waitExit(30s), 0);
}

} // namespace

namespace {

// Checkpoints, restores and restarts made elsewhere while watch records (here at BoardSim's
// console; another boardctl or the panel reach the simulation the same way) become steps of the
// recording, in the order they were made.
TEST_F(CtlTest, WatchRecordsCheckpointsRestoresAndRestartsMadeElsewhere)
{
    if (!haveCommand("tmux"))
        GTEST_SKIP() << "tmux not installed";
    std::unique_ptr<testsupport::BoardSimProcess> sim = startSim();
    ASSERT_TRUE(sim->ready());
    const std::string recording = work + "/steps.yaml";
    std::ofstream(dir.file("record.sh")) << "cd '" << work << "'\nVELMORA_SIMTOKEN_DIR='" << tokens << "' '"
                                         << BOARDCTL_PATH << "' watch --record steps.yaml\necho \"exit=$?\"\nsleep 120\n";
    TmuxSession tmux(dir.file("tmux.sock"), "sh " + dir.file("record.sh"));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitForScreen("recording to steps.yaml")) << tmux.screen();
    ASSERT_FALSE(sim->waitFor("created HARDWARE.FGPIO_4.DigitalOut").empty());
    // The restore comes last: the simulation waits for the bridge's answer to its end, which the
    // bridge gives after its report, so the report is written once "restored" is traced.
    std::size_t restoreMark = 0; // of the last command, the restore
    for (const auto &[command, done] : {std::pair{"checkpoint before", "checkpointed before"},
                                        std::pair{"restart", "restarted"}, std::pair{"restore before", "restored before"}}) {
        restoreMark = sim->trace().mark();
        ASSERT_TRUE(sim->command(command));
        ASSERT_FALSE(sim->waitFor(done).empty()) << command;
    }
    // Under load the simulation may hear the bridge's answer to the restore's end before the
    // bridge has connected again and reported it: its mailboxes coming back come just before.
    ASSERT_TRUE(sim->trace().waitForExactLineSince(restoreMark, "created HARDWARE.FGPIO_4.DigitalOut 10", 20s));
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitForScreen("exit=0", 60s)) << tmux.screen();

    const std::string yaml = readFile(recording);
    EXPECT_TRUE(std::regex_search(yaml, std::regex("  - checkpoint: \"before\"\n(.*\n)*  - restart\n(.*\n)*  - restore: \"before\"\n")))
        << yaml;
}

} // namespace
