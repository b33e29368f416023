// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge when a checkpoint, restore or restart meets its own set-up or its end in one given
// order: the bridge is held at its test gates, and the simulation is held in a checkpoint by a
// second client (in this process) that has not finished its part.

#include "RelayFixture.h"

#include "SRC/client/TestGate.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/extapps/common/BoardSimSession.h"

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace relaytest {
namespace {

// A participant whose part of a checkpoint is done only when the test says so: until then the
// simulation waits, with every other client suspended.
class UnfinishedCheckpoint : public vlmExtApps::CheckpointRestoreClient
{
public:
    explicit UnfinishedCheckpoint(vlmExtApps::ExtAppsClient *session) : CheckpointRestoreClient(session)
    {
        session->addCheckpointRestoreClient(this);
    }
    ~UnfinishedCheckpoint() override { withdraw(); }

    bool checkpoint(const std::string &, const std::string &, std::int32_t) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_asked = true;
        }
        m_changed.notify_all();
        return false;
    }
    bool waitUntilAsked()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, DEADLINE, [this] { return m_asked; });
    }

private:
    std::mutex m_mutex; // guards m_asked
    std::condition_variable m_changed;
    bool m_asked = false;
};

class RelayStepOrderTest : public RelayTest
{
protected:
    void SetUp() override
    {
        RelayTest::SetUp();
        m_gates = m_directory.folder("gates");
    }

    // The bridge's thread that reaches the gate waits there until it is opened.
    void close(const std::string &gate) { std::ofstream(m_gates + "/" + gate).put('\n'); }
    void open(const std::string &gate) { ::unlink((m_gates + "/" + gate).c_str()); }
    static std::string reached(const std::string &gate) { return "test gate " + gate + " reached"; }
    static std::string passed(const std::string &gate) { return "test gate " + gate + " passed"; }

    std::unique_ptr<ChildProcess> newGatedRelay(const std::string &folderName)
    {
        return newRelay(folderName, {{testgate::GATES_VARIABLE, m_gates}});
    }

    // Both ways across the bridge once more, with values not used before.
    void expectRelayingBothWays(ChildProcess &bridge, BoardSim &sim, std::uint32_t value)
    {
        const std::size_t mark = sim.trace().mark();
        ASSERT_TRUE(bridge.sendLine("1:$" + hex(value)));
        EXPECT_TRUE(sim.trace().waitForExactLineSince(mark, postedLine(1, value), DEADLINE)) << dump();
        ASSERT_TRUE(sim.command("out 3 " + std::to_string(value)));
        EXPECT_TRUE(bridge.out().waitForExactLine(outputLine(3, value), DEADLINE)) << dump();
    }

    std::string m_gates;
};

// A bridge that died left its mailboxes behind, and the next one removes them before it creates
// its own. A checkpoint that suspends the session after the first removal makes it refuse the
// removals and creations asked meanwhile; once it is over, none of the old mailboxes may be left
// in the way.
TEST_F(RelayStepOrderTest, ACheckpointWhileTheMailBoxesOfADeadBridgeAreRemovedLeavesNoneInTheWay)
{
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    {
        std::unique_ptr<ChildProcess> dead = newRelay("dead");
        ASSERT_TRUE(sim.waitForOutputMailBoxes()) << dump();
        dead->kill(SIGKILL);
        ASSERT_TRUE(dead->waitExit(DEADLINE).has_value());
    }
    close("removed");
    const std::size_t mark = sim.trace().mark();
    startRelay({{testgate::GATES_VARIABLE, m_gates}});
    ASSERT_TRUE(relay().err().waitForExactLine(reached("removed"), DEADLINE)) << dump();

    // Registered after the bridge, so told after it: once asked, the bridge is suspended.
    testsupport::ScopedEnvironment tokens("VELMORA_SIMTOKEN_DIR", m_tokens);
    vlmExtApps::ExtAppsClient session(session_test::findExtAppsSIOR(), "generic_ext_app", "");
    UnfinishedCheckpoint holder(&session);
    ASSERT_TRUE(sim.command("checkpoint during-removal"));
    ASSERT_TRUE(holder.waitUntilAsked()) << dump();

    open("removed");
    ASSERT_TRUE(relay().err().waitForExactLine(reached("interrupted"), DEADLINE)) << dump();
    holder.clientReady();
    ASSERT_TRUE(sim.trace().waitForExactLineSince(mark, "checkpointed during-removal", DEADLINE)) << dump();

    ASSERT_TRUE(sim.waitForOutputMailBoxesSince(mark)) << dump();
    expectRelayingBothWays(relay(), sim, 0x43);
    EXPECT_EQ(relay().err().text().find("FATAL"), std::string::npos) << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}

TEST_F(RelayStepOrderTest, AStartRefusedBecauseACheckpointBeganIsTriedAgainAfterIt)
{
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    close("start");
    startRelay({{testgate::GATES_VARIABLE, m_gates}});
    // Registered with the simulation, not started yet.
    ASSERT_TRUE(relay().err().waitForExactLine(reached("start"), DEADLINE)) << dump();

    // Registered after the bridge, so told after it: once asked, the bridge is suspended.
    testsupport::ScopedEnvironment tokens("VELMORA_SIMTOKEN_DIR", m_tokens);
    vlmExtApps::ExtAppsClient session(session_test::findExtAppsSIOR(), "generic_ext_app", "");
    UnfinishedCheckpoint holder(&session);
    const std::size_t mark = sim.trace().mark();
    ASSERT_TRUE(sim.command("checkpoint during-start"));
    ASSERT_TRUE(holder.waitUntilAsked()) << dump();

    open("start");
    ASSERT_TRUE(relay().err().waitForExactLine(reached("started"), DEADLINE)) << dump();
    holder.clientReady();
    ASSERT_TRUE(sim.trace().waitForExactLineSince(mark, "checkpointed during-start", DEADLINE)) << dump();

    ASSERT_TRUE(sim.waitForOutputMailBoxesSince(mark)) << dump();
    expectRelayingBothWays(relay(), sim, 0x41);
    EXPECT_EQ(relay().err().text().find("FATAL"), std::string::npos) << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}

TEST_F(RelayStepOrderTest, LinesDuringARestartReachTheNewBoardWhenTheSetUpEndsInItsBeginning)
{
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    close("attach");
    close("step-begun");
    startRelay({{testgate::GATES_VARIABLE, m_gates}});
    ASSERT_TRUE(relay().err().waitForExactLine(reached("attach"), DEADLINE)) << dump();

    // The restart's beginning has reached the input levels, the session is not suspended yet,
    // and now the set-up ends.
    const std::size_t mark = sim.trace().mark();
    ASSERT_TRUE(sim.command("restart"));
    ASSERT_TRUE(relay().err().waitForExactLine(reached("step-begun"), DEADLINE)) << dump();
    open("attach");
    ASSERT_TRUE(relay().err().waitForExactLine(passed("attach"), DEADLINE)) << dump();
    ASSERT_TRUE(relay().sendLine("2:$5"));
    ASSERT_TRUE(relay().out().waitForExactLine("IN:2:$5", DEADLINE)) << dump();
    // The post follows its echo at once; give it the time to go wrong.
    std::this_thread::sleep_for(300ms);
    open("step-begun");

    ASSERT_TRUE(sim.trace().waitForExactLineSince(mark, "restarted", DEADLINE)) << dump();
    // Once the bridge's beginning has returned, the old board is gone: what is posted after that
    // reaches the new one, even when it lands before BoardSim traces the step's end.
    const std::optional<std::string> begun =
        sim.trace().waitForLineSince(mark, "notified 1 handleBeginOfStart", DEADLINE);
    ASSERT_TRUE(begun.has_value()) << dump();
    const int newBoard = sim.trace().indexOfLine(*begun, mark, 0ms);
    EXPECT_TRUE(sim.trace().waitForExactLineSince(static_cast<std::size_t>(newBoard), postedLine(2, 5), DEADLINE))
        << "the new board did not get the line\n"
        << dump();
    ASSERT_TRUE(sim.waitForOutputMailBoxesSince(static_cast<std::size_t>(newBoard))) << dump();
    expectRelayingBothWays(relay(), sim, 0x42);
}

TEST_F(RelayStepOrderTest, OfTwoBridgesThatNamedThemselvesTogetherTheLowerPidStays)
{
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    close("stake");
    close("staked");
    std::unique_ptr<ChildProcess> bridges[] = {newGatedRelay("first"), newGatedRelay("second")};
    // Neither has found the other before it names itself; each has named itself before either
    // looks again.
    for (auto &bridge : bridges)
        ASSERT_TRUE(bridge->err().waitForExactLine(reached("stake"), DEADLINE)) << bridge->err().text();
    open("stake");
    for (auto &bridge : bridges)
        ASSERT_TRUE(bridge->err().waitForExactLine(reached("staked"), DEADLINE)) << bridge->err().text();
    close("looked");
    open("staked");

    // Both look while the other is there: the higher at once, the lower within a second unless
    // it waits for the higher to go.
    ChildProcess &lower = bridges[0]->pid() < bridges[1]->pid() ? *bridges[0] : *bridges[1];
    ChildProcess &higher = &lower == bridges[0].get() ? *bridges[1] : *bridges[0];
    ASSERT_TRUE(higher.err().waitForExactLine(reached("looked"), DEADLINE)) << higher.err().text();
    lower.err().waitForExactLine(reached("looked"), 1s);
    open("looked");
    EXPECT_EQ(higher.waitExit(DEADLINE).value_or(-1), 3) << higher.err().text();
    ASSERT_TRUE(sim.waitForOutputMailBoxes()) << dump() << lower.err().text();
    expectRelayingBothWays(lower, sim, 0x43);
    EXPECT_FALSE(lower.waitExit(0ms).has_value()) << lower.err().text();
}

// The bridge's input ends while a step's notification is on its way into the bridge; it goes on
// once the bridge's end is under way. Nothing may reach what the bridge has already torn down.
struct EndDuringStep
{
    const char *name;
    const char *command;  // on BoardSim's console
    const char *finished; // BoardSim's trace once the step is over
};

void PrintTo(const EndDuringStep &step, std::ostream *out)
{
    *out << step.name;
}

class RelayEndDuringStepTest : public RelayStepOrderTest, public ::testing::WithParamInterface<EndDuringStep>
{
};

TEST_P(RelayEndDuringStepTest, EndsCleanly)
{
    const EndDuringStep step = GetParam();
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    constexpr int TRIES = 20;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        close("step-begins");
        close("exit");
        const std::size_t mark = sim.trace().mark();
        std::unique_ptr<ChildProcess> bridge = newGatedRelay("relay" + std::to_string(attempt));
        ASSERT_TRUE(sim.waitForOutputMailBoxesSince(mark)) << bridge->err().text();
        ASSERT_TRUE(bridge->err().waitForExactLine(passed("attach"), DEADLINE)) << bridge->err().text();

        ASSERT_TRUE(sim.command(step.command));
        ASSERT_TRUE(bridge->err().waitForExactLine(reached("step-begins"), DEADLINE)) << bridge->err().text();
        bridge->closeInput();
        // Either torn down already, or tearing down and waiting for the notification.
        const auto ending = [&](const std::string &line) {
            return line == reached("exit") || line == reached("teardown");
        };
        const auto deadline = Clock::now() + DEADLINE;
        bool seen = false;
        while (!seen && Clock::now() < deadline) {
            for (const std::string &line : bridge->err().lines())
                seen = seen || ending(line);
            if (!seen)
                std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(seen) << bridge->err().text();
        open("step-begins");
        // The rest of the step, with the bridge still there (for a checkpoint: the set-up again).
        ASSERT_TRUE(sim.trace().waitForExactLineSince(mark, step.finished, DEADLINE)) << bridge->err().text();
        open("exit");

        EXPECT_EQ(bridge->waitExit(DEADLINE).value_or(-1), 0) << bridge->err().text();
        ASSERT_TRUE(bridge->err().waitForEnd(DEADLINE));
        for (const char *fault : {"AddressSanitizer", "runtime error", "ERROR", "FATAL"})
            EXPECT_EQ(bridge->err().text().find(fault), std::string::npos) << bridge->err().text();
        if (HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, RelayEndDuringStepTest,
                         ::testing::Values(EndDuringStep{"Restart", "restart", "restarted"},
                                           EndDuringStep{"Checkpoint", "checkpoint at-end", "checkpointed at-end"}),
                         [](const ::testing::TestParamInfo<EndDuringStep> &info) { return std::string(info.param.name); });

} // namespace
} // namespace relaytest
