// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFixture.h"

#include <sys/stat.h>
#include <thread>

namespace simtest {
namespace {

// Runs BoardSim as a child process and calls its ExtApps interface as a remote client would,
// covering properties, shared memory, subscriptions, timers and mailboxes. A test first starts the
// process with startSim, then gets its references from connectToSimulation, and checks the return
// value of a call together with the errorCode it fills in. Callbacks reach servants in this
// process on broker threads, so the tests wait on a servant's log before they read it. Where no
// further call may come, they pause for 100 ms and compare the count again.
TEST_F(BoardSimTest, PropertiesHaveTheirTypesAndUnknownNamesGiveAnErrorCode)
{
    startSim();
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = connectToSimulation().extApps;
    // Starting at 99 shows that the call itself wrote the 0 that is checked below.
    CORBA::ULong errorCode = 99;
    CORBA::String_var text;
    EXPECT_TRUE(extApps->getPropertyStringValue("Board.Firmware", text.out(), errorCode));
    EXPECT_STREQ(text.in(), "none");
    EXPECT_EQ(errorCode, 0u);
    CORBA::Long number = 0;
    EXPECT_TRUE(extApps->getPropertyIntValue("Board.PortCount", number, errorCode));
    EXPECT_EQ(number, 5);
    // Starts as true, so the false expected below has to come from the call.
    CORBA::Boolean flag = true;
    EXPECT_TRUE(extApps->getPropertyBoolValue("Board.FirmwareRunning", flag, errorCode));
    EXPECT_FALSE(flag);
    CORBA::Double real = 0;
    EXPECT_TRUE(extApps->getPropertyDoubleValue("Board.CpuClockMHz", real, errorCode));
    EXPECT_GT(real, 0.0);

    // A known name read as the wrong type and an unknown name must stay distinguishable: 5 for the
    // first, 1 for the second.
    EXPECT_FALSE(extApps->getPropertyIntValue("Board.Firmware", number, errorCode));
    EXPECT_EQ(errorCode, 5u) << "a string property read as int";
    EXPECT_FALSE(extApps->getPropertyStringValue("No.Such.Property", text.out(), errorCode));
    EXPECT_EQ(errorCode, 1u);
    extApps->clearErrorCode();

    vlmExtAppsPhysicalLayer::StringList names;
    extApps->collectProperties(names, errorCode);
    EXPECT_GE(names.length(), 4u);
    vlmExtAppsPhysicalLayer::StringList notifications;
    extApps->collectNotifications(notifications, errorCode);
    ASSERT_EQ(notifications.length(), 2u);
    EXPECT_STREQ(notifications[0].in(), "Board.PortInputChanged");
}

TEST_F(BoardSimTest, SharedMemoryIsTheBoardsSram)
{
    startSim();
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = connectToSimulation().extApps;
    CORBA::ULong errorCode = 0;
    CORBA::String_var path;
    ASSERT_TRUE(extApps->getSharedMemory("SRAM", path.out(), errorCode));
    struct stat info;
    // The path is opened from this process, so the memory has to be a real file that other
    // processes can reach.
    ASSERT_EQ(::stat(path.in(), &info), 0);
    EXPECT_EQ(info.st_size, 65536);
    EXPECT_FALSE(extApps->getSharedMemory("FLASH", path.out(), errorCode));
    EXPECT_EQ(errorCode, 1u);
    const std::string file = path.in();
    EXPECT_TRUE(command("quit", {}));
    EXPECT_EQ(m_sim->waitExit(10s), 0);
    // Keeps TearDown from sending a second quit to a process that has gone.
    m_simEnded = true;
    EXPECT_NE(::stat(file.c_str(), &info), 0) << "the SRAM file goes with the simulation";
}

TEST_F(BoardSimTest, SubscriptionsFireOnEveryPortInputChange)
{
    startSim();
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = connectToSimulation().extApps;
    Active<RecordingCallBack> callBack;
    CORBA::ULong errorCode = 0;
    // Taken before the call, since the trace line may be printed before subscribe returns.
    std::size_t from = m_sim->out().mark();
    ASSERT_TRUE(extApps->subscribe("Board.PortInputChanged", callBack.sior().c_str(), errorCode));
    EXPECT_TRUE(linesInOrder(from, {"subscribed Board.PortInputChanged"}));
    // The three refusals have codes of their own: 2 for a subscriber already entered for the
    // event, 1 for an unknown event, 3 for text that is no object reference.
    EXPECT_FALSE(extApps->subscribe("Board.PortInputChanged", callBack.sior().c_str(), errorCode));
    EXPECT_EQ(errorCode, 2u);
    EXPECT_FALSE(extApps->subscribe("Board.Nothing", callBack.sior().c_str(), errorCode));
    EXPECT_EQ(errorCode, 1u);
    EXPECT_FALSE(extApps->subscribe("Board.PortInputChanged", "not a SIOR", errorCode));
    EXPECT_EQ(errorCode, 3u);

    extApps->postMessage("HARDWARE.FGPIO_1.DigitalIn", portMessage(1).c_str(), errorCode);
    ASSERT_TRUE(callBack->log.waitForCount(1));
    extApps->postMessage("HARDWARE.FGPIO_1.DigitalIn", portMessage(1).c_str(), errorCode); // no change
    // Writing 0 counts as a change here, so this port's input was not 0 before. Together with the
    // first message that makes two calls, while the repeated 1 adds none.
    extApps->postMessage("HARDWARE.FGPIO_4.DigitalIn", portMessage(0).c_str(), errorCode);
    ASSERT_TRUE(callBack->log.waitForCount(2));
    // waitForCount is also satisfied by more calls than asked for, so a surplus one gets time to
    // arrive before the exact count is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(callBack->log.calls().size(), 2u);

    EXPECT_TRUE(extApps->unsubscribe("Board.PortInputChanged", callBack.sior().c_str(), errorCode));
    EXPECT_FALSE(extApps->unsubscribe("Board.PortInputChanged", "", errorCode));
    extApps->postMessage("HARDWARE.FGPIO_1.DigitalIn", portMessage(2).c_str(), errorCode);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(callBack->log.calls().size(), 2u);
}

TEST_F(BoardSimTest, TimersFireInSimulationTimeUntilCancelled)
{
    startSim();
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = connectToSimulation().extApps;
    Active<RecordingCallBack> once;
    Active<RecordingCallBack> often;
    CORBA::ULong errorCode = 99;
    const CORBA::ULong first = extApps->requestOneShotTimer(20000000, once.sior().c_str(), errorCode);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(errorCode, 0u);
    const CORBA::ULong periodic = extApps->requestPeriodicTimer(10000000, often.sior().c_str(), errorCode);
    // Timer numbers are handed out in sequence across both kinds, and 0 is kept for a refused
    // request.
    EXPECT_EQ(periodic, first + 1);
    ASSERT_TRUE(often->log.waitForCount(3));
    EXPECT_TRUE(extApps->cancelTimer(periodic, errorCode));
    // The first cancel used up the number, so the second finds no such timer and gives 1.
    EXPECT_FALSE(extApps->cancelTimer(periodic, errorCode));
    EXPECT_EQ(errorCode, 1u);
    ASSERT_TRUE(once->log.waitForCount(1));
    const std::size_t afterCancel = often->log.calls().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(once->log.calls().size(), 1u);
    // A call already on its way when the timer was cancelled may still land, hence the tolerance
    // of one.
    EXPECT_LE(often->log.calls().size(), afterCancel + 1);

    EXPECT_EQ(extApps->requestPeriodicTimer(0, often.sior().c_str(), errorCode), 0u);
    EXPECT_EQ(errorCode, 7u);
    EXPECT_EQ(extApps->requestOneShotTimer(1, "IOR:00", errorCode), 0u);
    EXPECT_EQ(errorCode, 3u);
    EXPECT_FALSE(extApps->cancelTimer(4294967295u, errorCode));
}

TEST_F(BoardSimTest, TheDemoFirmwareShowsTheBoardToALatePanelAndCountsOnSwitchOne)
{
    startSim({"--firmware", "demo"});
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = connectToSimulation().extApps;
    Active<RecordingHandler> rightDigit;
    Active<RecordingHandler> led;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(extApps->createMailBox("HARDWARE.FGPIO_3.DigitalOut", rightDigit.sior().c_str(), 10, errorCode));
    // The handler gets the port's present value on creation of the mailbox, although the firmware
    // wrote it earlier; without that a late panel would stay blank.
    ASSERT_TRUE(rightDigit->log.waitForCount(1));
    EXPECT_EQ(rightDigit->log.calls()[0], portMessage(0xFFFFFFC0)) << "\"0\" at once";

    // Switch "1" (port 0 bit 4, active low) pressed and released: the counter shows 1.
    extApps->postMessage("HARDWARE.FGPIO_0.DigitalIn", portMessage(0xFFFFFF2F).c_str(), errorCode);
    // 0x2F and 0x3F differ in bit 4 alone, so this message lets go of the switch and leaves the
    // other inputs as they were.
    extApps->postMessage("HARDWARE.FGPIO_0.DigitalIn", portMessage(0xFFFFFF3F).c_str(), errorCode);
    ASSERT_TRUE(rightDigit->log.waitForCount(2));
    EXPECT_EQ(rightDigit->log.calls()[1], portMessage(0xFFFFFFF9));

    // The LED blinks: its port changes bit 18 within a blink period.
    ASSERT_TRUE(extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", led.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(led->log.waitForCount(2, 2s));
    const std::vector<std::string> values = led->log.calls();
    // Bit 18 is 0x00040000, so 0xFFFBFFFF is the state with that bit low. The mailbox may be
    // created in either half of the blink, so both orders are right.
    EXPECT_TRUE((values[0] == portMessage(0xFFFBFFFF) && values[1] == portMessage(0xFFFFFFFF)) ||
                (values[0] == portMessage(0xFFFFFFFF) && values[1] == portMessage(0xFFFBFFFF)));
}

} // namespace
} // namespace simtest
