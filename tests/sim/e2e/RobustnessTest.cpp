// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFixture.h"

#include <csignal>
#include <thread>

namespace simtest {
namespace {

TEST_F(BoardSimTest, AClientThatDiedIsDroppedAndTheSimulationGoesOn)
{
    startSim({"--firmware", "none", "--client-grace", "300"});
    {
        ChildProcess client(inFolder(DEAD_CLIENT_PATH));
        ASSERT_EQ(client.out().waitForLineSince(0, "ready "), "ready 1");
        EXPECT_TRUE(linesInOrder(0, {"created HARDWARE.FGPIO_2.DigitalOut 10", "registered dead_client 1"}));
        // The port's level, which the board gives every new output mailbox, reached it alive.
        EXPECT_TRUE(linesInOrder(0, {"created HARDWARE.FGPIO_2.DigitalOut 10", "delivered HARDWARE.FGPIO_2.DigitalOut"}));
        client.kill(SIGKILL);
        EXPECT_EQ(client.waitExit(10s), 128 + SIGKILL);
    }
    EXPECT_TRUE(command("out 2 5", {"undelivered HARDWARE.FGPIO_2.DigitalOut client-gone",
                                    "dropped HARDWARE.FGPIO_2.DigitalOut"}));
    EXPECT_TRUE(command("out 2 6", {"undelivered HARDWARE.FGPIO_2.DigitalOut not-created"}));
    // Its registration goes only once its notifications have failed for the grace period.
    EXPECT_TRUE(command("terminate", {"notify-failed 1 handleTerminateSession client-gone", "terminated"}));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(command("terminate", {"notify-failed 1 handleTerminateSession client-gone", "unregistered 1",
                                      "terminated"}));
    EXPECT_TRUE(command("checkpoint after", {"checkpointed after"}));

    // A new client takes the dropped mailbox's name.
    SimConnection connection = connectToSimulation();
    Active<RecordingHandler> handler;
    CORBA::ULong errorCode = 0;
    EXPECT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_2.DigitalOut", handler.sior().c_str(), 10, errorCode));
    EXPECT_TRUE(command("out 2 7", {"delivered HARDWARE.FGPIO_2.DigitalOut"}));
}

TEST_F(BoardSimTest, AHandlerThatIsWithdrawnIsDroppedAndItsQueuedMessagesWithIt)
{
    startSim({"--firmware", "none", "--client-grace", "300"});
    SimConnection connection = connectToSimulation();
    Active<RecordingHandler> handler;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_0.DigitalOut", handler.sior().c_str(), 10, errorCode));
    // The level the board gives every new output mailbox goes out on its own; withdrawn before it
    // arrives, the handler would be found gone by that delivery instead of by the "out" below.
    ASSERT_TRUE(linesInOrder(0, {"delivered HARDWARE.FGPIO_0.DigitalOut"}));
    handler.withdraw();
    EXPECT_TRUE(command("out 0 1", {"undelivered HARDWARE.FGPIO_0.DigitalOut client-gone",
                                    "dropped HARDWARE.FGPIO_0.DigitalOut"}));
    EXPECT_TRUE(command("ports", {"port 0 in 0xffffff3f out 0x00000001"}));
}

} // namespace
} // namespace simtest

namespace simtest {
namespace {

TEST_F(BoardSimTest, AHungClientCostsOneTimeOutPerCallAndHoldsUpOnlyItsOwnMailBox)
{
    startSim({"--firmware", "none", "--call-timeout", "300"});
    SimConnection connection = connectToSimulation();
    Active<HangingHandler> hung;
    Active<RecordingHandler> healthy;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", hung.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_2.DigitalOut", healthy.sior().c_str(), 10, errorCode));

    const std::size_t from = m_sim->out().mark();
    m_sim->sendLine("out 1 1");
    m_sim->sendLine("out 2 2");
    m_sim->sendLine("ports");
    const int delivered = m_sim->out().indexOfLine("delivered HARDWARE.FGPIO_2.DigitalOut", from);
    const int ports = m_sim->out().indexOfLine("port 1 in 0xffffffff out 0x00000001", from);
    const int timedOut = m_sim->out().indexOfLine("undelivered HARDWARE.FGPIO_1.DigitalOut timed-out", from);
    ASSERT_GE(timedOut, 0) << ::testing::PrintToString(m_sim->out().lines());
    EXPECT_LT(delivered, timedOut) << "the healthy mailbox did not wait for the hung one";
    EXPECT_LT(ports, timedOut) << "the console did not wait for the hung client";

    // A slow client is not a gone one: its mailbox stays and later messages reach it.
    hung->release();
    EXPECT_TRUE(command("out 1 3", {"delivered HARDWARE.FGPIO_1.DigitalOut"}));
    for (const std::string &line : m_sim->out().lines())
        EXPECT_NE(line, "dropped HARDWARE.FGPIO_1.DigitalOut");
}

} // namespace
} // namespace simtest
