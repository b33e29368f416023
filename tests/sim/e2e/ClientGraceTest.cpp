// SPDX-License-Identifier: GPL-3.0-or-later
// A client whose calls fail as if it were gone counts as gone only after the client grace period:
// a link that breaks for a moment costs a live client nothing.

#include "SimFixture.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

namespace simtest {
namespace {

std::vector<std::string> portMessages(unsigned int first, unsigned int last)
{
    std::vector<std::string> messages;
    for (unsigned int value = first; value <= last; ++value)
        messages.push_back(portMessage(value));
    return messages;
}

TEST_F(BoardSimTest, AClientThatDoesNotAnswerForAWhileGetsEverythingInOrderAndOnlyAGoneOneIsDropped)
{
    startSim({"--firmware", "none", "--client-grace", "8000"});
    SimConnection connection = connectToSimulation();
    Active<FlakyHandler> back;  // answers again within the grace period
    Active<FlakyHandler> never; // stays unreachable
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", back.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_2.DigitalOut", never.sior().c_str(), 10, errorCode));
    // The port's level at creation fails first; the values set meanwhile wait behind it.
    ASSERT_TRUE(linesInOrder(0, {"undelivered HARDWARE.FGPIO_1.DigitalOut client-gone retrying"}));
    for (unsigned int value = 1; value <= 3; ++value) {
        m_sim->sendLine("out 1 " + std::to_string(value));
        m_sim->sendLine("out 2 " + std::to_string(value));
    }
    ASSERT_TRUE(command("ports", {"port 2 in 0xffffffff out 0x00000003"}));
    back->answering = true;
    ASSERT_TRUE(back->log.waitForCount(4));
    const std::vector<std::string> calls = back->log.calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), portMessages(1, 3));
    EXPECT_TRUE(linesInOrder(0, {"answers HARDWARE.FGPIO_1.DigitalOut"}));

    // Still unreachable after the grace period: counted as gone, its mailbox dropped.
    EXPECT_TRUE(linesInOrder(0, {"undelivered HARDWARE.FGPIO_2.DigitalOut client-gone retrying",
                                 "undelivered HARDWARE.FGPIO_2.DigitalOut client-gone",
                                 "dropped HARDWARE.FGPIO_2.DigitalOut"}));
    EXPECT_TRUE(command("out 2 4", {"undelivered HARDWARE.FGPIO_2.DigitalOut not-created"}));
    EXPECT_TRUE(never->log.calls().empty());
    EXPECT_TRUE(command("out 1 5", {"delivered HARDWARE.FGPIO_1.DigitalOut"}));
    for (const std::string &line : m_sim->out().lines())
        EXPECT_NE(line, "dropped HARDWARE.FGPIO_1.DigitalOut");
}

TEST_F(BoardSimTest, PastTheBoundTheOldestWaitingValuesGoAndTheClientEndsWithTheNewest)
{
    startSim({"--firmware", "none", "--client-grace", "60000"});
    SimConnection connection = connectToSimulation();
    Active<FlakyHandler> handler;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", handler.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(linesInOrder(0, {"undelivered HARDWARE.FGPIO_1.DigitalOut client-gone retrying"}));

    // The level at creation is being tried again; 10000 may wait behind it, so 5 of these go.
    const unsigned int last = 10005;
    std::ostringstream lines;
    for (unsigned int value = 1; value < last; ++value)
        lines << "out 1 " << value << "\n";
    lines << "out 1 " << last;
    ASSERT_TRUE(m_sim->sendLine(lines.str()));
    ASSERT_TRUE(command("ports", {"port 1 in 0xffffffff out 0x00002715"}));
    EXPECT_EQ(m_sim->out().linesStartingWith("undelivered HARDWARE.FGPIO_1.DigitalOut too-many-waiting").size(), 5u);

    handler->answering = true;
    ASSERT_TRUE(handler->log.waitForCount(10001, 30s));
    std::vector<std::string> expected{portMessage(0xffffffff)};
    const std::vector<std::string> kept = portMessages(6, last);
    expected.insert(expected.end(), kept.begin(), kept.end());
    EXPECT_TRUE(handler->log.calls() == expected) << "not the level at creation and then 6 to 10005 in order";
    EXPECT_TRUE(linesInOrder(0, {"answers HARDWARE.FGPIO_1.DigitalOut"}));
}

TEST_F(BoardSimTest, QuitDoesNotWaitOutTheGracePeriodOfAClientThatDoesNotAnswer)
{
    // Three mailboxes whose client does not answer when quit comes: one being tried again, one
    // destroyed while it was tried again, and one destroyed with its first call still running.
    startSim({"--firmware", "none", "--client-grace", "30000"});
    SimConnection connection = connectToSimulation();
    Active<FlakyHandler> retrying;
    Active<FlakyHandler> destroyedRetrying;
    Active<FlakyHandler> destroyedRunning;
    destroyedRunning->failAfterMs = 3000;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(
        connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", retrying.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_2.DigitalOut", destroyedRetrying.sior().c_str(), 10,
                                                  errorCode));
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_3.DigitalOut", destroyedRunning.sior().c_str(), 10,
                                                  errorCode));
    ASSERT_TRUE(linesInOrder(0, {"undelivered HARDWARE.FGPIO_1.DigitalOut client-gone retrying"}));
    ASSERT_TRUE(linesInOrder(0, {"undelivered HARDWARE.FGPIO_2.DigitalOut client-gone retrying"}));
    ASSERT_TRUE(connection.extApps->destroyMailBox("HARDWARE.FGPIO_2.DigitalOut", errorCode));
    ASSERT_TRUE(connection.extApps->destroyMailBox("HARDWARE.FGPIO_3.DigitalOut", errorCode));

    m_sim->sendLine("quit");
    m_simEnded = true;
    // The running call ends 3 s after it began; nothing is tried again after it. The wait leaves
    // room for a slow machine and still ends well before the grace period would.
    EXPECT_EQ(m_sim->waitExit(15s), 0) << "quit waited for a client that does not answer";
}

TEST_F(BoardSimTest, ANewMailBoxDoesNotWaitForTheRetriesOfAGoneClientsDestroyedOne)
{
    // A reopened panel: the old bridge let go of its mailbox while deliveries to it were being
    // tried again, and the new bridge takes the name at once.
    startSim({"--firmware", "none", "--client-grace", "60000"});
    SimConnection connection = connectToSimulation();
    Active<FlakyHandler> old;
    Active<FlakyHandler> fresh;
    fresh->answering = true;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", old.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(linesInOrder(0, {"undelivered HARDWARE.FGPIO_1.DigitalOut client-gone retrying"}));
    m_sim->sendLine("out 1 1");
    ASSERT_TRUE(command("ports", {"port 1 in 0xffffffff out 0x00000001"}));
    ASSERT_TRUE(connection.extApps->destroyMailBox("HARDWARE.FGPIO_1.DigitalOut", errorCode));
    ASSERT_TRUE(
        connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", fresh.sior().c_str(), 10, errorCode));
    m_sim->sendLine("out 1 2");
    // Well within the grace period, which the new mailbox used to wait out behind the old one.
    ASSERT_TRUE(fresh->log.waitForCount(2, 15s));
    EXPECT_EQ(fresh->log.calls(), (std::vector<std::string>{portMessage(1), portMessage(2)}));
    EXPECT_TRUE(old->log.calls().empty());
}

TEST_F(BoardSimTest, AControlClientStaysRegisteredThroughFailuresShorterThanTheGracePeriod)
{
    startSim({"--firmware", "none", "--client-grace", "60000"});
    SimConnection connection = connectToSimulation();
    Active<RecordingClient> client;
    CORBA::Object_var reference = client->_this();
    VelmoraSimControl::Client_var typed = VelmoraSimControl::Client::_narrow(reference.in());
    CORBA::Long id = 0;
    ASSERT_TRUE(connection.server->registerClient(typed.in(), "flaky", "", "", id));
    ASSERT_EQ(id, 1);

    client->unreachable = true;
    EXPECT_TRUE(command("checkpoint missed", {"notify-failed 1 handleBeginOfCheckpointing client-gone",
                                              "notify-failed 1 handleEndOfCheckpointing client-gone",
                                              "checkpointed missed"}));
    client->unreachable = false;
    EXPECT_TRUE(command("checkpoint seen", {"notified 1 handleBeginOfCheckpointing true",
                                            "notified 1 handleEndOfCheckpointing true", "checkpointed seen"}));
    for (const std::string &line : m_sim->out().lines())
        EXPECT_NE(line, "unregistered 1");
    VelmoraSimControl::StringList_var names;
    connection.server->getClientClassNames(names.out());
    ASSERT_EQ(names->length(), 1u);
    EXPECT_STREQ(names[0].in(), "flaky");
}

TEST_F(BoardSimTest, ASubscriptionIsDroppedOnlyOnceItsCallsHaveFailedForTheGracePeriod)
{
    startSim({"--firmware", "none", "--client-grace", "500"});
    vlmExtAppsPhysicalLayer::ExtApps_var extApps = connectToSimulation().extApps;
    Active<RecordingCallBack> flaky;
    Active<RecordingCallBack> witness; // always answers: shows that a change has been handed out
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(extApps->subscribe("Board.PortOutputChanged", flaky.sior().c_str(), errorCode));
    ASSERT_TRUE(extApps->subscribe("Board.PortOutputChanged", witness.sior().c_str(), errorCode));
    const std::string failed = "callback-failed subscription:Board.PortOutputChanged client-gone";
    unsigned int value = 0;
    std::size_t answers = 0;
    std::size_t failures = 0;
    // Waits until flaky's own call for this change is over (its answer, or BoardSim's line of its
    // failure), so that the next change's `unreachable` cannot reach a call still waiting to run.
    const auto change = [&](bool reachable) {
        flaky->unreachable = !reachable;
        m_sim->sendLine("out 1 " + std::to_string(++value));
        if (!witness->log.waitForCount(value))
            return false;
        return reachable ? flaky->log.waitForCount(++answers) : m_sim->out().waitForCount(failed, ++failures);
    };
    // Once it is dropped, flaky has no call to wait for.
    const auto changeAfterDrop = [&] {
        m_sim->sendLine("out 1 " + std::to_string(++value));
        return witness->log.waitForCount(value);
    };

    ASSERT_TRUE(change(false));
    std::this_thread::sleep_for(600ms);
    // An answer starts the grace period afresh: a failure now is its first again.
    ASSERT_TRUE(change(true));
    ASSERT_TRUE(change(false));
    ASSERT_TRUE(change(true)) << "dropped although it answered in between";

    // Failing for longer than the grace period: dropped, so it is not called again.
    ASSERT_TRUE(change(false));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(change(false));
    flaky->unreachable = false;
    ASSERT_TRUE(changeAfterDrop());
    ASSERT_TRUE(changeAfterDrop()); // the callback thread has passed the change before
    EXPECT_EQ(flaky->log.calls().size(), 2u);
    EXPECT_EQ(m_sim->out().linesStartingWith(failed).size(), 4u);
}

} // namespace
} // namespace simtest
