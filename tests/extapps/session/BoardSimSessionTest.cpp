// SPDX-License-Identifier: GPL-3.0-or-later
// The session against the real simulation host: messages both ways, shared memory, and
// everything set up surviving a checkpoint, a restore and a restart.

#include "tests/extapps/common/BoardSimSession.h"
#include "tests/extapps/common/SessionTestObjects.h"

#include <algorithm>
#include <csignal>
#include <cstring>

namespace session_test {
namespace {

// Posts a port message {4, value} as the bridge does.
bool postPort(vlmExtApps::MailBoxClient *mailBox, unsigned int value)
{
    vlmExtApps::Message message;
    // Both values are unsigned, which is why the simulation's trace shows them as u32 entries.
    message << 4u << value;
    return mailBox->post(message);
}

// Covers the two kinds of mailbox: one the session creates, whose messages end up in a handler,
// and one the simulation owns, which the session opens to post into. It then goes through the
// refusals: a name in use, an unknown name and a mailbox of the simulation.
TEST_F(BoardSimTest, MessagesFlowBothWaysThroughCreatedAndOpenedMailBoxes)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestHandler handler;
    // The 10 comes back at the end of the simulation's "created" line, which ties that line to
    // this very call.
    ASSERT_TRUE(session->createMailBox("HARDWARE.FGPIO_2.DigitalOut", &handler, 10));
    EXPECT_FALSE(sim->waitFor("created HARDWARE.FGPIO_2.DigitalOut 10").empty());
    EXPECT_TRUE(sim->command("out 2 0x55"));
    // The board gives a new output mailbox the port's current level first.
    ASSERT_TRUE(handler.record.waitForSize(2, 5s));
    // First the level the port had, 4294967295 or all 32 bits set, then the 0x55 written above,
    // which is 85.
    EXPECT_EQ(handler.record.entries(), (std::vector<std::string>{"4 4294967295", "4 85"}));

    vlmExtApps::MailBoxClient *input = session->openMailBox("HARDWARE.FGPIO_0.DigitalIn");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->isConnected());
    EXPECT_TRUE(postPort(input, 0x12));
    // 0x12 is 18 in the trace's decimal form.
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:18").empty());
    EXPECT_EQ(session->openMailBox("HARDWARE.NO_SUCH.DigitalIn"), nullptr);

    // The name is still taken, so the second creation is refused. Once the mailbox is destroyed
    // the name is free again, and the trace then shows 12, not 11.
    EXPECT_FALSE(session->createMailBox("HARDWARE.FGPIO_2.DigitalOut", &handler, 11));
    EXPECT_TRUE(session->destroyMailBox("HARDWARE.FGPIO_2.DigitalOut"));
    EXPECT_FALSE(sim->waitFor("destroyed HARDWARE.FGPIO_2.DigitalOut").empty());
    EXPECT_TRUE(session->createMailBox("HARDWARE.FGPIO_2.DigitalOut", &handler, 12));
    EXPECT_FALSE(sim->waitFor("created HARDWARE.FGPIO_2.DigitalOut 12").empty());
    EXPECT_FALSE(session->destroyMailBox("HARDWARE.GPIO.DigitalIn")) << "the simulation's own mailbox";
    EXPECT_EQ(session->getErrorCode(), 8);
}

// Asking for the address of a shared memory has a side effect: from then on a checkpoint is
// refused unless a participant is registered. The test tries both and checks that the contents
// survive the remapping.
TEST_F(BoardSimTest, SharedMemoryIsMappedAndWithdrawnAcrossACheckpoint)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    std::vector<std::string> names;
    ASSERT_GE(session->collectSharedMemories(names), 1u);
    ASSERT_NE(std::find(names.begin(), names.end(), "SRAM"), names.end());

    // Nobody could restore what the application keeps in the memory: no checkpoint allowed.
    auto *sram = static_cast<unsigned char *>(session->getSharedMemoryAddress("SRAM"));
    ASSERT_NE(sram, nullptr);
    // The command itself is accepted; the refusal shows only in the trace line that follows.
    EXPECT_TRUE(sim->command("checkpoint refused"));
    EXPECT_FALSE(sim->waitFor("checkpoint-refused refused unknown\\sreason").empty());
    EXPECT_EQ(session->getSharedMemorySize("SRAM"), 65536);
    // Four bytes without a terminating zero, so the later check compares exactly four bytes with
    // memcmp.
    std::memcpy(sram, "kept", 4);
    EXPECT_EQ(session->getSharedMemoryAddress("NO_SUCH"), nullptr);
    EXPECT_EQ(session->getSharedMemorySize("NO_SUCH"), 0);

    // A participant takes care of it; the memory is unmapped during the checkpoint and mapped
    // anew afterwards.
    RecordingParticipant participant(session.get());
    EXPECT_TRUE(sim->command("checkpoint cp"));
    ASSERT_FALSE(sim->waitFor("checkpointed cp").empty());
    // The address has to be fetched again: the old pointer belongs to the mapping that was removed
    // for the checkpoint and must not be used any more.
    auto *again = static_cast<unsigned char *>(session->getSharedMemoryAddress("SRAM"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::memcmp(again, "kept", 4), 0);
}

// Sets up one of each thing a session offers, then runs a checkpoint, a restore and a restart.
// After each step the same objects are tried again without being registered anew, so whatever
// works was set up again by the session. The trace is then checked for the order of withdrawals
// and answers.
TEST_F(BoardSimTest, EverythingSetUpWorksAgainAfterCheckpointRestoreAndRestart)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestCallBack inputChanged;
    TestCallBack periodic;
    TestCallBack distant;
    TestHandler output;
    TestProcessor processor(session.get(), "proc", false);
    RecordingParticipant participant(session.get());

    ASSERT_EQ(session->subscribe("Board.PortInputChanged", &inputChanged), 1u);
    ASSERT_EQ(session->requestPeriodicTimer(20'000'000, &periodic), 1);
    // 180,000 times the periodic timer's value, so it must not fire during the test. It is there
    // to be requested again after each step.
    ASSERT_EQ(session->requestOneShotTimer(3'600'000'000'000ull, &distant), 2);
    ASSERT_TRUE(session->createMailBox("HARDWARE.FGPIO_1.DigitalOut", &output, 10));
    vlmExtApps::MailBoxClient *input = session->openMailBox("HARDWARE.FGPIO_3.DigitalIn");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(session->createCommandProcessor("proc", &processor));
    ASSERT_TRUE(processor.addCommand({"cmd", 1, 2, "a", "b"}));

    const std::vector<std::pair<std::string, std::string>> steps = {
        {"checkpoint cp", "checkpointed cp"}, {"restore cp", "restored cp"}, {"restart", "restarted"}};
    // Raised before each use, so the steps work with 257, 258 and 259 and a level left from an
    // earlier step cannot pass for the new one.
    unsigned int value = 0x100;
    // Starts at 1 because the set-up above has already left each of its lines in the trace once.
    std::size_t setUps = 1;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.first);
        EXPECT_TRUE(sim->command(step.first));
        ASSERT_FALSE(sim->waitFor(step.second, 20s).empty());
        // The last thing the session sets up again; after a restart that runs after the
        // simulation's oneway notification has gone.
        ++setUps;
        ASSERT_TRUE(sim->trace().waitForCount("command-added proc cmd", setUps));
        // Connected again: neither suspended (4) nor without connection (0); the simulation may
        // still report its own step (3) for a moment.
        const std::int32_t runState = session->getSimRunState();
        EXPECT_TRUE(runState == 2 || runState == 3) << runState;
        // Each set-up requests two timers, so after the checkpoint, with setUps at 2, four such
        // lines are expected.
        EXPECT_TRUE(sim->trace().waitForCount("timer ", 2 * setUps)) << "both timers requested again";

        ++value;
        // Taken before the command, so only messages that arrive after it are waited for.
        const std::size_t outputs = output.record.size();
        EXPECT_TRUE(sim->command("out 1 " + std::to_string(value)));
        // The board gives every new output mailbox its current level first (once at the start and
        // once per step), so the value may come a level or two later.
        const std::string delivered = "4 " + std::to_string(value);
        // With one entry recorded so far, this waits for the second, third and fourth in turn and
        // stops early once the newest is the value just written.
        for (std::size_t count = outputs + 1; count <= outputs + 3; ++count) {
            ASSERT_TRUE(output.record.waitForSize(count, 5s)) << "created mailbox";
            if (output.record.entries().back() == delivered)
                break;
        }
        EXPECT_EQ(output.record.entries().back(), delivered);

        const std::size_t changes = inputChanged.record.size();
        // The pointer is the one obtained before the first step, so the session must have
        // connected the same mailbox object again. The post also changes the port's input, which
        // must trigger the subscription.
        ASSERT_TRUE(postPort(input, value)) << "opened mailbox";
        EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:" + std::to_string(value)).empty());
        EXPECT_TRUE(inputChanged.record.waitForSize(changes + 1, 5s)) << "subscription";

        const std::size_t ticks = periodic.record.size();
        // Asks for two more ticks, so a single one already under way is not enough.
        EXPECT_TRUE(periodic.record.waitForSize(ticks + 2, 5s)) << "periodic timer";

        EXPECT_TRUE(sim->command("call proc x y"));
        EXPECT_FALSE(sim->waitFor("result proc x+y").empty()) << "command processor";
    }
    EXPECT_EQ(distant.record.size(), 0u);

    // handleBeginOfStart is answered only after everything was withdrawn.
    const std::vector<std::string> lines = sim->trace().lines();
    // Counted in trace order. The checkpoint withdraws once without a handleBeginOfStart; the
    // restore and the restart each withdraw and then answer. At the first answer there must be 2
    // withdrawals, at the second 3, hence answers + 1.
    std::size_t withdrawn = 0;
    std::size_t answers = 0;
    for (const std::string &line : lines) {
        withdrawn += line == "processor-destroyed proc" ? 1 : 0;
        if (line.rfind("notified " + clientId + " handleBeginOfStart", 0) == 0) {
            ++answers;
            EXPECT_EQ(withdrawn, answers + 1) << "answered before the withdrawal: " << line;
        }
    }
    // One for the restore and one for the restart.
    EXPECT_EQ(answers, 2u);

    std::vector<std::string> notifications;
    // Keeps the text up to the first space; an entry without a space is kept whole, since find
    // then returns npos.
    for (const std::string &entry : participant.record.entries())
        notifications.push_back(entry.substr(0, entry.find(' ')));
    // Three notifications for the checkpoint, three for the restore and two for the restart. The
    // restore, although it also goes through handleBeginOfStart, must not show up as beginOfStart.
    EXPECT_EQ(notifications, (std::vector<std::string>{"beginOfCheckpointing", "checkpoint", "endOfCheckpointing",
                                                       "beginOfRestore", "restore", "endOfRestore", "beginOfStart",
                                                       "simulationStarted"}));
}

// A participant can answer the begin of a checkpoint with false and report ready later. The
// simulation must hold the checkpoint until then, and a further report must not be passed on.
TEST_F(BoardSimTest, AParticipantThatNeedsTimeIsWaitedForUntilItReportsReadyOnce)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    RecordingParticipant participant(session.get());
    participant.checkpointAnswer = false;
    EXPECT_TRUE(sim->command("checkpoint cp"));
    ASSERT_FALSE(sim->waitFor("notified " + clientId + " handleBeginOfCheckpointing false").empty());
    // Still suspended: the checkpoint cannot go on before clientReady is called, so the state is
    // stable here.
    EXPECT_EQ(session->getSimRunState(), 4);
    participant.clientReady();
    EXPECT_FALSE(sim->waitFor("client-ready " + clientId).empty());
    ASSERT_FALSE(sim->waitFor("checkpointed cp", 20s).empty());
    // Nothing is waiting for this second report, so it must leave no line in the trace.
    participant.clientReady();

    // A further command and its output give a wrongly sent second report the chance to appear in
    // the trace before the lines are counted.
    EXPECT_TRUE(sim->command("ports"));
    ASSERT_FALSE(sim->waitFor("port gpio").empty());
    const std::vector<std::string> lines = sim->trace().lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.rfind("client-ready", 0) == 0; }),
              1);
}

TEST_F(BoardSimTest, ASimulationThatVanishesWithoutNoticeMakesEveryCallFail)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestHandler handler;
    vlmExtApps::MailBoxClient *input = session->openMailBox("HARDWARE.GPIO.DigitalIn");
    ASSERT_NE(input, nullptr);
    // SIGKILL cannot be caught, so the simulation has no chance to tell its clients that it is
    // ending.
    sim->process().kill(SIGKILL);

    EXPECT_FALSE(session->isAlive());
    EXPECT_FALSE(session->createMailBox("HARDWARE.FGPIO_0.DigitalOut", &handler, 10));
    // -1 here, where the connection is gone, in contrast to a refusal by a running simulation,
    // which gave 8 in the mailbox test.
    EXPECT_EQ(session->getErrorCode(), -1);
    // The mailbox object outlives the simulation; posting into it reports failure through the
    // return value.
    EXPECT_FALSE(postPort(input, 1));
}

} // namespace
} // namespace session_test
