// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFixture.h"

#include "discovery/ServiceRegistryClient.h"
#include "discovery/SimulationList.h"

#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace simtest {
namespace {

// A registered checkpoint/restore client of the simulation.
struct Registered
{
    // Throws on failure because the ASSERT macros return from the function they stand in, which a
    // constructor does not allow. The members are already built when this body runs, so the client
    // object exists before the simulation learns of it.
    explicit Registered(SimConnection &connection)
    {
        CORBA::Object_var reference = client->_this();
        VelmoraSimControl::Client_var typed = VelmoraSimControl::Client::_narrow(reference.in());
        if (!connection.server->registerClient(typed.in(), "test_client", "", "", id))
            throw std::runtime_error("registerClient returned false");
    }

    Active<RecordingClient> client;
    // Filled in by registerClient and needed later for every call that names this client. The
    // first registration in a fresh simulation gets 1, which is why the expected trace lines say
    // "notified 1".
    CORBA::Long id = 0;
};

// The String_var frees the CORBA string when the function ends, after its text has been copied
// into the returned std::string.
std::string simulationSIOR(SimConnection &connection)
{
    CORBA::String_var sior = connection.server->getSimulationSIOR();
    return sior.in();
}

// Asks for the time only to see whether the object can still be reached. Any normal reply counts,
// whatever its error code. A CORBA system exception, as raised for an object that no longer
// exists, means no.
bool answers(vlmExtAppsPhysicalLayer::ExtApps_ptr extApps)
{
    try {
        CORBA::ULong errorCode = 0;
        extApps->getCurrentTime(errorCode);
        return true;
    } catch (const CORBA::SystemException &) {
        return false;
    }
}

// Copies the names out, since the strings belong to the local sequence and go away with it.
std::vector<std::string> mailBoxesOf(vlmExtAppsPhysicalLayer::ExtApps_ptr extApps)
{
    vlmExtAppsPhysicalLayer::StringList list;
    CORBA::ULong errorCode = 0;
    extApps->collectMailBoxes(list, errorCode);
    std::vector<std::string> names;
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        names.push_back(list[i].in());
    return names;
}

// Follows one registered client through all four control commands and compares both the console
// trace and the client's own record of calls. The order of the commands matters, because the later
// checks count on the calls recorded before.
TEST_F(BoardSimTest, CheckpointRestoreRestartAndTerminateNotifyTheClientInOrder)
{
    startSim();
    SimConnection first = connectToSimulation();
    Registered registered(first);
    Active<RecordingHandler> handler;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(first.extApps->createMailBox("HARDWARE.FGPIO_2.DigitalOut", handler.sior().c_str(), 10, errorCode));
    RecordingClient &client = *registered.client;

    EXPECT_TRUE(command("checkpoint first", {"checkpointing first", "notified 1 handleBeginOfCheckpointing true",
                                             "notified 1 handleEndOfCheckpointing true", "checkpointed first"}));
    EXPECT_EQ(client.log.calls(),
              (std::vector<std::string>{"handleBeginOfCheckpointing first 1", "handleEndOfCheckpointing"}));
    EXPECT_EQ(simulationSIOR(first), first.registrySIOR) << "a checkpoint keeps the simulation";
    EXPECT_TRUE(answers(first.extApps.in()));

    // The true in handleBeginOfStart marks a start from a checkpoint. The restart further down
    // gives false for the same call.
    EXPECT_TRUE(command("restore first", {"restoring first", "notified 1 handleBeginOfStart true",
                                          "notified 1 handleEndOfRestore true", "restored first"}));
    EXPECT_EQ(client.log.calls(),
              (std::vector<std::string>{"handleBeginOfCheckpointing first 1", "handleEndOfCheckpointing",
                                        "handleBeginOfStart true", "handleEndOfRestore first 1"}));
    // Every simulation object is new; the token names the new registry; the control server
    // (the same reference all along) names it too.
    const std::string restored = simulationSIOR(first);
    EXPECT_NE(restored, first.registrySIOR);
    EXPECT_FALSE(nVelmora::isServiceAvailable(first.registrySIOR, "HVNameService"));
    EXPECT_FALSE(answers(first.extApps.in()));
    SimConnection second = connectToSimulation();
    EXPECT_EQ(second.registrySIOR, restored);
    EXPECT_TRUE(answers(second.extApps.in()));
    // The new token takes the place of the old one. A leftover would point clients at a registry
    // that no longer answers.
    ASSERT_EQ(tokenFiles().size(), 1u);
    // Mailboxes of clients are forgotten; the board's own are there again.
    const std::vector<std::string> mailboxes = mailBoxesOf(second.extApps.in());
    // The ports' six inputs and the serial line's.
    EXPECT_EQ(mailboxes.size(), 7u);
    EXPECT_EQ(std::count(mailboxes.begin(), mailboxes.end(), "HARDWARE.UART_0.DataIn"), 1);
    EXPECT_EQ(std::count(mailboxes.begin(), mailboxes.end(), "HARDWARE.FGPIO_2.DigitalOut"), 0);
    EXPECT_TRUE(command("out 2 1", {"undelivered HARDWARE.FGPIO_2.DigitalOut not-created"}));

    EXPECT_TRUE(command("restart", {"restarting", "notified 1 handleBeginOfStart false",
                                    "notified 1 handleSimulationStarted", "restarted"}));
    // Four calls were recorded up to the restore and the restart adds two, so six are awaited.
    // Terminating adds the seventh.
    ASSERT_TRUE(client.log.waitForCount(6));
    EXPECT_NE(simulationSIOR(first), restored);
    EXPECT_FALSE(answers(second.extApps.in()));

    EXPECT_TRUE(command("terminate", {"notified 1 handleTerminateSession", "terminated"}));
    ASSERT_TRUE(client.log.waitForCount(7));
    const std::vector<std::string> calls = client.log.calls();
    // Skips the first four calls, which were compared after the restore, and checks the three that
    // came since.
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
              (std::vector<std::string>{"handleBeginOfStart false", "handleSimulationStarted", "handleTerminateSession"}));
}

// Sets a port output, a port input and a memory byte to one set of values, takes a checkpoint,
// changes all of them, and then tells restore from restart by which values come back.
TEST_F(BoardSimTest, RestoreBringsBackPortsTimeAndSramAndRestartPowersOn)
{
    startSim();
    SimConnection connection = connectToSimulation();
    CORBA::ULong errorCode = 0;
    CORBA::String_var path;
    ASSERT_TRUE(connection.extApps->getSharedMemory("SRAM", path.out(), errorCode));
    const int sram = ::open(path.in(), O_RDWR);
    ASSERT_GE(sram, 0);
    // Writes at a fixed offset through the open descriptor, so no file position has to be kept
    // between calls. The ASSERT leaves only this lambda, not the test.
    const auto poke = [&](unsigned char value) { ASSERT_EQ(::pwrite(sram, &value, 1, 100), 1); };
    // Uses EXPECT because a lambda that returns a value cannot contain an ASSERT.
    const auto peek = [&] {
        unsigned char value = 0;
        EXPECT_EQ(::pread(sram, &value, 1, 100), 1);
        return value;
    };

    // No mailbox exists for this output, so nothing is delivered, yet the port still takes the
    // level. The restored 0x00000011 below depends on that.
    ASSERT_TRUE(command("out 2 0x11", {"undelivered HARDWARE.FGPIO_2.DigitalOut not-created"}));
    connection.extApps->postMessage("HARDWARE.FGPIO_3.DigitalIn", portMessage(0x33).c_str(), errorCode);
    poke(0xAB);
    ASSERT_TRUE(command("checkpoint c", {"checkpointed c"}));
    const CORBA::ULongLong checkpointed = connection.extApps->getCurrentTime(errorCode);

    ASSERT_TRUE(command("out 2 0x22", {"undelivered HARDWARE.FGPIO_2.DigitalOut not-created"}));
    connection.extApps->postMessage("HARDWARE.FGPIO_3.DigitalIn", portMessage(0x44).c_str(), errorCode);
    poke(0xCD);
    // Lets the simulation's clock move well past the checkpoint, so that a clock set back can be
    // told from one that simply ran on.
    std::this_thread::sleep_for(300ms);
    const CORBA::ULongLong beforeRestore = connection.extApps->getCurrentTime(errorCode);

    ASSERT_TRUE(command("restore c", {"restored c"}));
    EXPECT_TRUE(command("ports", {"port 2 in 0xffffffff out 0x00000011", "port 3 in 0x00000033 out 0xffffffff"}));
    // The descriptor was opened before the restore, so this also shows that the memory's contents
    // are put back into the same file and not into a new one.
    EXPECT_EQ(peek(), 0xAB);
    // The old object references died with the restore, so the time has to be asked through a new
    // connection.
    SimConnection restored = connectToSimulation();
    const CORBA::ULongLong afterRestore = restored.extApps->getCurrentTime(errorCode);
    EXPECT_LT(afterRestore, beforeRestore) << "the clock went back to the checkpoint";
    // The time in checkpointed was read after the checkpoint was complete and can be a little
    // later than the saved one, which the margin allows for. Adding it on the left avoids an
    // unsigned subtraction that could wrap below zero.
    EXPECT_GE(afterRestore + 50000000, checkpointed);

    ASSERT_TRUE(command("restart", {"restarted"}));
    EXPECT_TRUE(command("ports", {"port 0 in 0xffffff3f out 0xffffffff", "port 2 in 0xffffffff out 0xffffffff",
                                  "port 3 in 0xffffffff out 0xffffffff"}));
    // A restart goes back to the power-on state and not to the checkpoint: the byte is 0, not
    // 0xAB.
    EXPECT_EQ(peek(), 0);
    ::close(sram);
}

// The client answers false to ask for time and signals after 200 ms. The limit of 10000 ms is far
// above that, so a slow machine does not turn the wait into a time-out.
TEST_F(BoardSimTest, AClientThatAsksForTimeIsWaitedForUntilItSignalsReady)
{
    startSim({"--firmware", "none", "--ready-timeout", "10000"});
    SimConnection connection = connectToSimulation();
    Registered registered(connection);
    RecordingClient &client = *registered.client;
    client.readyAtOnce = false;
    VelmoraSimControl::Server_var server = connection.server;
    const CORBA::Long id = registered.id;
    // Captures the server reference and the id by value. Copying the _var duplicates the
    // reference, so the callback does not depend on the local variables.
    client.onNotReady = [server, id] {
        std::this_thread::sleep_for(200ms);
        server->signalClientReady(id);
    };

    EXPECT_TRUE(command("checkpoint slow", {"notified 1 handleBeginOfCheckpointing false", "client-ready 1",
                                            "notified 1 handleEndOfCheckpointing true", "checkpointed slow"}));
    EXPECT_TRUE(command("restore slow", {"notified 1 handleBeginOfStart true", "notified 1 handleEndOfRestore false",
                                         "client-ready 1", "restored slow"}));
    // With start position 0, rfind matches only at the beginning of the line, so a result of 0
    // means that the line starts with "not-ready".
    for (const std::string &line : m_sim->out().lines())
        EXPECT_NE(line.rfind("not-ready", 0), 0u) << line;
}

// Giving up on the client does not abandon the checkpoint: "not-ready" is traced, the end
// notification still goes out and the checkpoint completes.
TEST_F(BoardSimTest, AClientThatNeverSignalsReadyIsGivenUpAfterTheBoundedWait)
{
    startSim({"--firmware", "none", "--ready-timeout", "300"});
    SimConnection connection = connectToSimulation();
    Registered registered(connection);
    registered.client->readyAtOnce = false;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(command("checkpoint stuck", {"notified 1 handleBeginOfCheckpointing false", "not-ready 1",
                                             "notified 1 handleEndOfCheckpointing true", "checkpointed stuck"}));
    // Checks only the lower bound, which proves that the simulation really waited. An upper bound
    // would depend on the machine's load.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 300ms);
}

// Runs checkpoints through the control server instead of the console. The client's registration
// must outlast the restore, since its id is used again afterwards to hold checkpoints off.
TEST_F(BoardSimTest, ClientsTriggerCheckpointsAndManageThem)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Registered registered(connection);
    // A borrowed pointer that must not be released here. It stays valid as long as connection
    // does.
    VelmoraSimControl::Server_ptr server = connection.server.in();

    EXPECT_FALSE(server->isRestorePossible());
    std::size_t from = m_sim->out().mark();
    server->triggerCreateCheckpoint("t");
    EXPECT_TRUE(linesInOrder(from, {"checkpointed t"}));
    EXPECT_TRUE(server->isRestorePossible());
    VelmoraSimControl::CheckpointInfo info;
    EXPECT_TRUE(server->getCheckpointInfo("t", info));
    EXPECT_STREQ(info.infoText1.in(), "t");
    EXPECT_FALSE(server->getCheckpointInfo("zz", info));
    // Success is an empty string. The removal below uses the old name "t", which the rename has
    // taken away, and so gets a text that is not empty.
    CORBA::String_var renamed = server->renameCheckpoint("t", "u");
    EXPECT_STREQ(renamed.in(), "");
    CORBA::String_var missing = server->removeCheckpoint("t");
    EXPECT_STRNE(missing.in(), "");
    VelmoraSimControl::CheckpointInfoList list;
    server->collectCheckpoints("", list);
    ASSERT_EQ(list.length(), 1u);
    EXPECT_STREQ(list[0].infoText1.in(), "u");

    from = m_sim->out().mark();
    server->triggerRestoreCheckpoint("u");
    EXPECT_TRUE(linesInOrder(from, {"restored u"}));

    // A client that disables checkpointing holds every checkpoint off until it enables it again.
    server->setDisableCheckpointing(registered.id, "busy");
    EXPECT_FALSE(server->isCheckpointingEnabled());
    CORBA::String_var reason = server->getCheckpointingDisabledReason();
    EXPECT_STREQ(reason.in(), "busy");
    EXPECT_TRUE(command("checkpoint v", {"checkpoint-refused v busy"}));
    server->setDisableCheckpointing(registered.id, "");
    EXPECT_TRUE(server->isCheckpointingEnabled());
    // The refused attempt left nothing behind, so the same name can be used now.
    EXPECT_TRUE(command("checkpoint v", {"checkpointed v"}));
}

} // namespace
} // namespace simtest
