// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge across the simulation's life: checkpoints, restores and restarts with traffic both
// ways, counting every value; an output right after a restart; a checkpoint while the bridge sets
// up; a simulation that dies and a new one; a second bridge for the same simulation.

#include "RelayFixture.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace relaytest {
namespace {

const char *const LOST_TEXT = "Simulation lost; waiting for a new one.";

// What one port should show, in order: every value sent exactly once; in between, levels that may
// come once more after a step (the board gives its current level to a new output mailbox, the
// bridge re-posts an input level into a new simulation).
struct Expected
{
    std::uint32_t value;
    bool optional;
};

std::string listed(const std::vector<std::uint32_t> &seen, const std::vector<Expected> &expected)
{
    std::string text = "\nseen:";
    for (const std::uint32_t value : seen)
        text += " " + hex(value);
    text += "\nexpected (? may come once more):";
    for (const Expected &value : expected)
        text += " " + hex(value.value) + (value.optional ? "?" : "");
    return text;
}

::testing::AssertionResult matches(const std::vector<std::uint32_t> &seen, const std::vector<Expected> &expected)
{
    std::size_t next = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        while (next < expected.size() && expected[next].optional && expected[next].value != seen[i])
            ++next;
        if (next == expected.size())
            return ::testing::AssertionFailure() << "value 0x" << hex(seen[i]) << " (#" << i << ") after the last one"
                                                 << listed(seen, expected);
        if (expected[next].value != seen[i])
            return ::testing::AssertionFailure() << "value 0x" << hex(seen[i]) << " (#" << i << ") where 0x"
                                                 << hex(expected[next].value) << " was due: lost, doubled or out of order"
                                                 << listed(seen, expected);
        ++next;
    }
    while (next < expected.size() && expected[next].optional)
        ++next;
    if (next != expected.size())
        return ::testing::AssertionFailure() << "value 0x" << hex(expected[next].value) << " lost"
                                             << listed(seen, expected);
    return ::testing::AssertionSuccess();
}

// The values of "P:$xxxxxxxx" lines for one port.
std::vector<std::uint32_t> outputValues(const std::vector<std::string> &lines, int port)
{
    std::vector<std::uint32_t> values;
    const std::string prefix = std::to_string(port) + ":$";
    for (const std::string &line : lines)
        if (line.size() == prefix.size() + 8 && line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size()), nullptr, 16)));
    return values;
}

// The values BoardSim traced as posted into one port's input mailbox.
std::vector<std::uint32_t> postedValues(const std::vector<std::string> &trace, int port)
{
    std::vector<std::uint32_t> values;
    const std::string prefix = "posted HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalIn u32:4 u32:";
    for (const std::string &line : trace)
        if (line.compare(0, prefix.size(), prefix) == 0)
            values.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size()))));
    return values;
}

// Standard error without a warning, error or failure: at most the line end of a wait for the
// simulation (a busy machine may make the first look miss it) and the loss of a simulation.
bool quiet(const std::string &errors)
{
    for (const char *word : {"WARNING", "ERROR", "FATAL", "Warning"})
        if (errors.find(word) != std::string::npos)
            return false;
    return true;
}

class RelayLifecycleTest : public RelayTest
{
protected:
    static constexpr std::uint32_t POWER_ON_LEVEL = 0xffffffff;
};

TEST_F(RelayLifecycleTest, StepsInARowWithTrafficBothWaysLoseAndDoubleNothing)
{
    startConnected();
    constexpr int ROUNDS = 10;
    constexpr int PORTS = 4; // ports 1 to 4 carry the traffic

    // Inputs: a line every 10 ms until the steps are over, each value new. The bridge posts each
    // once, and after a restore or restart may post a port's last value once more.
    std::atomic<bool> stepsDone{false};
    std::vector<std::uint32_t> inputsSent[PORTS + 1];
    std::thread inputs([&] {
        std::uint32_t value = 0x100;
        for (int n = 0; !stepsDone; ++n, ++value) {
            const int port = 1 + n % PORTS;
            if (!relay().sendLine(std::to_string(port) + ":$" + hex(value)))
                return;
            inputsSent[port].push_back(value);
            std::this_thread::sleep_for(10ms);
        }
    });

    // Outputs and steps on BoardSim's console, which runs one line after the other; the model
    // follows the board's output levels through checkpoints, restores and restarts.
    std::vector<Expected> outputsExpected[PORTS + 1];
    std::uint32_t level[PORTS + 1];
    std::uint32_t saved[PORTS + 1];
    for (int port = 1; port <= PORTS; ++port)
        level[port] = POWER_ON_LEVEL;
    std::uint32_t outValue = 0x1000;
    const auto out = [&](int port) {
        ASSERT_TRUE(simulation().command("out " + std::to_string(port) + " " + std::to_string(outValue)));
        outputsExpected[port].push_back({outValue, false});
        level[port] = outValue++;
    };
    const auto levelsGivenAgain = [&] {
        for (int port = 1; port <= PORTS; ++port)
            outputsExpected[port].push_back({level[port], true});
    };
    int replacingSteps = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "c" + std::to_string(round);
        const struct
        {
            std::string command;
            std::string done;
        } steps[] = {{"checkpoint " + name, "checkpointed " + name}, {"restore " + name, "restored " + name}, {"restart", "restarted"}};
        for (const auto &step : steps) {
            for (int i = 0; i < 4; ++i) {
                ASSERT_NO_FATAL_FAILURE(out(1 + i % PORTS));
                std::this_thread::sleep_for(10ms);
            }
            const std::size_t mark = simulation().trace().mark();
            ASSERT_TRUE(simulation().command(step.command));
            ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, step.done, DEADLINE)) << dump();
            if (step.command == "restart") {
                ++replacingSteps;
                for (int port = 1; port <= PORTS; ++port)
                    level[port] = POWER_ON_LEVEL;
                levelsGivenAgain();
                // Right after the restart, before the bridge has its mailboxes again: the board gives
                // the new level to the new mailbox.
                ASSERT_NO_FATAL_FAILURE(out(2));
                ASSERT_TRUE(simulation().waitForOutputMailBoxesSince(mark)) << dump();
            } else {
                if (step.command.rfind("checkpoint", 0) == 0) {
                    std::copy(std::begin(level), std::end(level), std::begin(saved));
                } else {
                    ++replacingSteps;
                    std::copy(std::begin(saved), std::end(saved), std::begin(level));
                }
                levelsGivenAgain();
            }
        }
    }
    stepsDone = true;
    inputs.join();

    // A last new value on each port marks the end of what there is to see.
    for (int port = 1; port <= PORTS; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        ASSERT_NO_FATAL_FAILURE(out(port));
        ASSERT_TRUE(relay().out().waitForExactLineSince(0, outputLine(port, level[port]), DEADLINE)) << dump();
        ASSERT_FALSE(inputsSent[port].empty());
        ASSERT_TRUE(simulation().trace().waitForExactLineSince(0, postedLine(port, inputsSent[port].back()), DEADLINE))
            << dump();
    }
    ASSERT_TRUE(simulation().sync());
    const std::vector<std::string> trace = simulation().trace().lines();
    const std::vector<std::string> lines = relay().out().lines();
    for (int port = 1; port <= PORTS; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        std::vector<Expected> inputsExpected;
        for (const std::uint32_t value : inputsSent[port]) {
            inputsExpected.push_back({value, false});
            for (int i = 0; i < replacingSteps; ++i)
                inputsExpected.push_back({value, true});
        }
        const std::vector<std::uint32_t> posted = postedValues(trace, port);
        EXPECT_TRUE(matches(posted, inputsExpected)) << "inputs";
        EXPECT_LE(posted.size(), inputsSent[port].size() + replacingSteps) << "inputs";
        std::vector<Expected> withStart{{POWER_ON_LEVEL, false}};
        withStart.insert(withStart.end(), outputsExpected[port].begin(), outputsExpected[port].end());
        EXPECT_TRUE(matches(outputValues(lines, port), withStart)) << "outputs";
    }
    std::size_t echoes = 0;
    for (const std::string &line : lines)
        echoes += line.rfind("IN:", 0) == 0 ? 1 : 0;
    std::size_t sent = 0;
    for (const auto &values : inputsSent)
        sent += values.size();
    EXPECT_EQ(echoes, sent);
    EXPECT_TRUE(quiet(relay().err().text())) << dump();
}

TEST_F(RelayLifecycleTest, RestartKeepsTheInputLevelsAndGivesAnOutputSentRightAfterIt)
{
    startConnected();
    ASSERT_TRUE(relay().sendLine("3:$7"));
    ASSERT_TRUE(simulation().trace().waitForExactLine(postedLine(3, 7), DEADLINE)) << dump();

    const std::size_t mark = simulation().trace().mark();
    const std::size_t outMark = relay().out().mark();
    // Both lines in one write: the output change comes before the bridge has its mailboxes again.
    ASSERT_TRUE(simulation().command("restart\nout 2 0x55"));
    ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, "restarted", DEADLINE)) << dump();
    ASSERT_TRUE(relay().out().waitForExactLineSince(outMark, "2:$00000055", DEADLINE)) << dump();
    // The DIP switch does not move when the board restarts: the new board reads it too.
    ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, postedLine(3, 7), DEADLINE)) << dump();

    ASSERT_TRUE(simulation().sync());
    const std::vector<std::string> lines = relay().out().lines();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(outMark), lines.end(), "2:$00000055"), 1) << dump();
    EXPECT_EQ(postedValues(simulation().trace().lines(), 3), (std::vector<std::uint32_t>{7, 7}));
}

TEST_F(RelayLifecycleTest, ACheckpointWhileTheBridgeSetsUpDoesNotEndIt)
{
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    // The bridge is held as soon as it has registered, the checkpoint begins, and the bridge goes
    // on: its set-up and the checkpoint's notification then run at the same time. Tried until a
    // checkpoint began before the first set-up was complete.
    bool overlapped = false;
    for (int attempt = 0; attempt < 5 && !overlapped; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        const std::size_t mark = sim.trace().mark();
        startRelay();
        ASSERT_TRUE(sim.trace().waitForLineSince(mark, "registered ", DEADLINE).has_value()) << dump();
        ::kill(relay().pid(), SIGSTOP);
        const std::string name = "setup" + std::to_string(attempt);
        ASSERT_TRUE(sim.command("checkpoint " + name));
        std::this_thread::sleep_for(100ms);
        ::kill(relay().pid(), SIGCONT);
        ASSERT_TRUE(sim.trace().waitForExactLineSince(mark, "checkpointed " + name, DEADLINE)) << dump();

        const int begun = sim.trace().indexOfLine("checkpointing " + name, mark, DEADLINE);
        const int setUp = sim.trace().indexOfLine("created HARDWARE.FGPIO_4.DigitalOut 10", mark, 0ms);
        overlapped = setUp < 0 || setUp > begun;

        // Whatever the timing, the bridge ends up relaying both ways.
        ASSERT_TRUE(sim.waitForOutputMailBoxesSince(static_cast<std::size_t>(begun))) << dump();
        ASSERT_TRUE(relay().sendLine("1:$" + hex(0x40 + attempt)));
        ASSERT_TRUE(sim.trace().waitForExactLineSince(mark, postedLine(1, 0x40 + attempt), DEADLINE)) << dump();
        ASSERT_TRUE(sim.command("out 3 " + std::to_string(0x70 + attempt)));
        ASSERT_TRUE(relay().out().waitForExactLine(outputLine(3, 0x70 + attempt), DEADLINE)) << dump();
        EXPECT_EQ(relay().err().text().find("FATAL"), std::string::npos) << dump();
        EXPECT_FALSE(relay().waitExit(0ms).has_value());

        ASSERT_TRUE(relay().sendLine("0:$9999"));
        ASSERT_TRUE(relay().waitExit(DEADLINE).has_value());
    }
    EXPECT_TRUE(overlapped) << "no checkpoint began during the set-up\n" << dump();
}

TEST_F(RelayLifecycleTest, ASimulationThatDiesIsReplacedByTheNextOne)
{
    startConnected();
    ASSERT_TRUE(relay().sendLine("3:$5"));
    ASSERT_TRUE(simulation().trace().waitForExactLine(postedLine(3, 5), DEADLINE)) << dump();

    simulation().process().kill(SIGKILL);
    ASSERT_TRUE(relay().err().waitForExactLine(LOST_TEXT, DEADLINE)) << dump();
    ASSERT_TRUE(relay().out().waitForText("Waiting for simulation to get ready.", DEADLINE)) << dump();
    // Read and echoed meanwhile, on a line of its own; the latest value per port is what the new
    // simulation gets.
    ASSERT_TRUE(relay().send("4:$6\n4:$8\n"));
    ASSERT_TRUE(relay().out().waitForExactLine("IN:4:$8", DEADLINE)) << dump();
    ASSERT_TRUE(relay().out().waitForExactLineSince(0, "IN:4:$6", 0ms)) << dump();

    BoardSim &next = startSimulation();
    ASSERT_TRUE(next.ready());
    ASSERT_TRUE(next.waitForOutputMailBoxes()) << dump();
    for (const std::string &line : {postedLine(3, 5), postedLine(4, 8)})
        EXPECT_TRUE(next.trace().waitForExactLineSince(0, line, DEADLINE)) << line << "\n" << dump();
    ASSERT_TRUE(next.command("out 1 0x77"));
    EXPECT_TRUE(relay().out().waitForExactLine("1:$00000077", DEADLINE)) << dump();
    ASSERT_TRUE(relay().sendLine("2:$9"));
    EXPECT_TRUE(next.trace().waitForExactLineSince(0, postedLine(2, 9), DEADLINE)) << dump();

    ASSERT_TRUE(next.sync());
    EXPECT_EQ(next.trace().linesStartingWith("posted HARDWARE.FGPIO_4."), std::vector<std::string>{postedLine(4, 8)});
    const std::vector<std::string> errors = relay().err().lines();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), LOST_TEXT), 1) << dump();
    EXPECT_TRUE(quiet(relay().err().text())) << dump();
}

TEST_F(RelayLifecycleTest, ASecondBridgeGivesWayAndOneThatDiedIsReplaced)
{
    startConnected();
    std::unique_ptr<ChildProcess> second = newRelay("second");
    const std::optional<int> exitCode = second->waitExit(DEADLINE);
    ASSERT_TRUE(exitCode.has_value()) << "the second bridge did not end\n" << dump();
    EXPECT_EQ(*exitCode, 3);
    ASSERT_TRUE(second->err().waitForEnd(DEADLINE));
    // One clear line: the broker was ended before, without its at-exit warning.
    EXPECT_EQ(second->err().lines(), std::vector<std::string>{"ERROR: another PinRelay (PID " +
                                                              std::to_string(relay().pid()) +
                                                              ") is connected to this simulation."})
        << second->err().text();

    // The first keeps its mailboxes and relays both ways.
    ASSERT_TRUE(simulation().command("out 2 0x21"));
    EXPECT_TRUE(relay().out().waitForExactLine("2:$00000021", DEADLINE)) << dump();
    ASSERT_TRUE(relay().sendLine("1:$22"));
    EXPECT_TRUE(simulation().trace().waitForExactLine(postedLine(1, 0x22), DEADLINE)) << dump();
    ASSERT_TRUE(simulation().sync());
    EXPECT_EQ(simulation().trace().linesStartingWith("destroyed "), std::vector<std::string>{});
    EXPECT_EQ(simulation().trace().linesStartingWith("created ").size(), 5u);

    // A bridge that died leaves its mailboxes behind; the next one takes them over.
    relay().kill(SIGKILL);
    const std::size_t mark = simulation().trace().mark();
    std::unique_ptr<ChildProcess> third = newRelay("third");
    ASSERT_TRUE(simulation().waitForOutputMailBoxesSince(mark)) << dump();
    ASSERT_TRUE(simulation().command("out 4 0x23"));
    EXPECT_TRUE(third->out().waitForExactLine("4:$00000023", DEADLINE)) << dump() << third->err().text();
    EXPECT_TRUE(quiet(third->err().text())) << third->err().text();
}

TEST_F(RelayLifecycleTest, ABridgeHeldThroughARestoreGivesWayToOneThatStartedMeanwhile)
{
    // The simulation waits 1 s for a client that does not answer, so the restore goes on without
    // the held bridge; a second bridge then finds the restored simulation unclaimed and serves it.
    startConnected({}, {"--call-timeout", "1000"});
    ASSERT_TRUE(simulation().command("checkpoint a"));
    ASSERT_TRUE(simulation().trace().waitForExactLine("checkpointed a", DEADLINE)) << dump();
    ASSERT_EQ(::kill(relay().pid(), SIGSTOP), 0);
    ASSERT_TRUE(simulation().command("restore a"));
    ASSERT_TRUE(simulation().trace().waitForExactLine("restored a", DEADLINE)) << dump();
    const std::size_t mark = simulation().trace().mark();
    std::unique_ptr<ChildProcess> second = newRelay("second");
    ASSERT_TRUE(simulation().waitForOutputMailBoxesSince(mark)) << dump() << second->err().text();

    // Held a while longer, as in a debugger. Going on, the held bridge either hears of the
    // restore's end late and names itself again, or (the simulation gave up that notification)
    // finds its session stale: either way it looks for another bridge, finds the second one and
    // gives way, as it would have at its start.
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(::kill(relay().pid(), SIGCONT), 0);
    const std::optional<int> exitCode = relay().waitExit(DEADLINE);
    ASSERT_TRUE(exitCode.has_value()) << "the held bridge stayed beside the second one\n" << dump();
    EXPECT_EQ(*exitCode, 3);
    ASSERT_TRUE(relay().err().waitForEnd(DEADLINE));
    const std::vector<std::string> errors = relay().err().lines();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(),
              "ERROR: another PinRelay (PID " + std::to_string(second->pid()) + ") is connected to this simulation.");

    // The second one relays both ways and ends only when told.
    ASSERT_TRUE(simulation().command("out 2 0x31"));
    EXPECT_TRUE(second->out().waitForExactLine("2:$00000031", DEADLINE)) << dump() << second->err().text();
    ASSERT_TRUE(second->sendLine("1:$32"));
    EXPECT_TRUE(simulation().trace().waitForExactLineSince(mark, postedLine(1, 0x32), DEADLINE)) << dump();
    EXPECT_FALSE(second->waitExit(0ms).has_value()) << second->err().text();
}

} // namespace
} // namespace relaytest
