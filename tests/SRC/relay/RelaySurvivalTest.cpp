// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge keeps relaying both ways across a checkpoint, a restore and a restart of the
// simulation, and reports the end of the session without stopping.

#include "RelayFixture.h"

namespace relaytest {
namespace {

class RelaySurvivalTest : public RelayTest
{
protected:
    // One value out of the simulation and one into it, through the bridge.
    void expectRelayingBothWays(std::uint32_t value)
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", value);
        char outputLine[32];
        std::snprintf(outputLine, sizeof outputLine, "1:$%08x", value);

        ASSERT_TRUE(simulation().command("out 1 " + std::to_string(value)));
        EXPECT_TRUE(relay().out().waitForExactLine(outputLine, DEADLINE)) << outputLine << "\n" << dump();
        ASSERT_TRUE(relay().sendLine(std::string("2:$") + hex));
        EXPECT_TRUE(simulation().trace().waitForExactLine(
            "posted HARDWARE.FGPIO_2.DigitalIn u32:4 u32:" + std::to_string(value), DEADLINE))
            << value << "\n" << dump();
    }
};

TEST_F(RelaySurvivalTest, RelaysAfterCheckpointRestoreAndRestart)
{
    startConnected();
    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x11));

    const struct
    {
        const char *command;
        const char *done; // BoardSim's trace line once the flow is over
    } flows[] = {
        {"checkpoint first", "checkpointed first"},
        {"restore first", "restored first"},
        {"restart", "restarted"},
    };
    std::uint32_t value = 0x20;
    for (const auto &flow : flows) {
        SCOPED_TRACE(flow.command);
        const std::size_t mark = simulation().trace().mark();
        ASSERT_TRUE(simulation().command(flow.command));
        ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, flow.done, DEADLINE)) << dump();
        // The session sets up its mailboxes again in each flow, before or after its end.
        ASSERT_TRUE(simulation().waitForOutputMailBoxesSince(mark)) << dump();
        ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(++value));
    }
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}

TEST_F(RelaySurvivalTest, SessionEndIsReportedAndRelayingGoesOn)
{
    startConnected();
    ASSERT_TRUE(simulation().command("terminate"));
    // BoardSim traces "terminated" once the bridge answered: the bridge must not wait for input.
    ASSERT_TRUE(simulation().trace().waitForExactLine("terminated", DEADLINE)) << dump();
    EXPECT_TRUE(relay().out().waitForExactLine("Session terminated notification received.", DEADLINE)) << dump();
    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x42));
    EXPECT_EQ(simulation().trace().linesStartingWith("notify-failed "), std::vector<std::string>{});
}

} // namespace
} // namespace relaytest
