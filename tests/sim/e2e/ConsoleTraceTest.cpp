// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimFixture.h"

#include "extapps/Message.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace simtest {
namespace {

// Drives a running simulation from two sides, with commands on its console and CORBA calls made by
// the test as a client, and checks that both sides tell the same story. Every test starts with
// startSim(), because the connection and the console need a live process. Where a CORBA call
// should leave a trace, the test first takes a mark in the simulation's output and then looks for
// the expected lines from that mark on, so output of earlier steps cannot satisfy it. Recording
// handlers keep what reached the client, and a closing "ports" command often shows which port
// levels changed and which did not.
const char *const OUT2 = "HARDWARE.FGPIO_2.DigitalOut";

// Sends typed values, an empty message and raw bytes through one mailbox and compares what the
// handler recorded, entry by entry. The console trace alone would only prove that a delivery took
// place, not what it carried.
TEST_F(BoardSimTest, OutSendAndSendRawDeliverIntoTheClientsMailBoxInOrder)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Active<RecordingHandler> handler;
    // Starts at a value that is not a success code, so the check for 0 below proves that the call
    // wrote it.
    CORBA::ULong errorCode = 99;
    const std::size_t from = m_sim->out().mark();
    ASSERT_TRUE(connection.extApps->createMailBox(OUT2, handler.sior().c_str(), 10, errorCode));
    EXPECT_EQ(errorCode, 0u);
    // The board's current level comes first, whatever the firmware.
    ASSERT_TRUE(linesInOrder(from, {"created HARDWARE.FGPIO_2.DigitalOut 10", "delivered HARDWARE.FGPIO_2.DigitalOut"}));
    // The trace line and the handler's record come from two processes, so the test waits for the
    // record before it indexes into it.
    ASSERT_TRUE(handler->log.waitForCount(1));
    EXPECT_EQ(handler->log.calls()[0], portMessage(0xffffffff));

    struct Case
    {
        const char *command;
        const char *received; // the entries the handler got, in the trace's text form
    };
    const Case cases[] = {
        {"out 2 0x1F", "u32:4 u32:31"},
        {"out 2 4294967295", "u32:4 u32:4294967295"},
        {"send HARDWARE.FGPIO_2.DigitalOut str:hi\\sthere bool:true i8:-5 double:2.5 char:x u64:0x10 u16:7 i64:-1",
         "str:hi\\sthere bool:true i8:-5 double:2.5 char:x u64:16 u16:7 i64:-1"},
        {"send HARDWARE.FGPIO_2.DigitalOut", ""},
        {"sendraw HARDWARE.FGPIO_2.DigitalOut 0204ff01ff01ff01", "u32:4"},
    };
    // The log already holds the port's first level, so case i is record i + 1 and needs i + 2
    // records. For i = 0 the loop waits for two records and reads index 1.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].command);
        EXPECT_TRUE(command(cases[i].command, {"delivered HARDWARE.FGPIO_2.DigitalOut"}));
        ASSERT_TRUE(handler->log.waitForCount(i + 2));
        EXPECT_EQ(entriesOf(handler->log.calls()[i + 1]), cases[i].received);
    }
    // Only "out" moves the port. Its last value was 4294967295, which is 0xffffffff, and the later
    // "send" and "sendraw" commands left that level alone even though they used the same mailbox.
    EXPECT_TRUE(command("ports", {"port 2 in 0xffffffff out 0xffffffff"}));
}

// The console passes the given bytes on without decoding them, so a client can be tested against
// input that is not a valid message.
TEST_F(BoardSimTest, AMalformedSendRawReachesTheClientUncheckedAndTheSimulationGoesOn)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Active<RecordingHandler> handler;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox(OUT2, handler.sior().c_str(), 10, errorCode));
    ASSERT_TRUE(handler->log.waitForCount(1)) << "the port's current level";
    EXPECT_TRUE(command("sendraw HARDWARE.FGPIO_2.DigitalOut ff02ff 09", {"delivered HARDWARE.FGPIO_2.DigitalOut"}));
    ASSERT_TRUE(handler->log.waitForCount(2));
    // The space in the command's hex text is skipped: "ff02ff 09" arrives as the four bytes ff 02
    // ff 09.
    EXPECT_EQ(handler->log.calls()[1], std::string("\xff\x02\xff\x09"));
    EXPECT_TRUE(command("ports", {"port 0 in 0xffffff3f out 0xffffffff"}));
}

// Posts once by mailbox name and once through the mailbox's own object, since both ways must give
// the same trace and the same effect on a port.
TEST_F(BoardSimTest, PostsIntoInputMailBoxesAreTracedDecodedAndSetThePort)
{
    startSim();
    SimConnection connection = connectToSimulation();
    CORBA::ULong errorCode = 99;
    std::size_t from = m_sim->out().mark();
    EXPECT_TRUE(connection.extApps->postMessage("HARDWARE.FGPIO_3.DigitalIn", portMessage(255).c_str(), errorCode));
    EXPECT_EQ(errorCode, 0u);
    EXPECT_TRUE(linesInOrder(from, {"posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:255"}));

    // The same through the mailbox's own object.
    vlmExtAppsPhysicalLayer::MailBox_var gpio = connection.extApps->getMailBoxSIOR("HARDWARE.GPIO.DigitalIn", errorCode);
    ASSERT_FALSE(CORBA::is_nil(gpio.in()));
    from = m_sim->out().mark();
    gpio->postMessage(portMessage(1).c_str(), errorCode);
    EXPECT_EQ(errorCode, 0u);
    EXPECT_TRUE(linesInOrder(from, {"posted HARDWARE.GPIO.DigitalIn u32:4 u32:1"}));
    // Both posts show up as input levels: 255 as 0x000000ff on port 3 and 1 as 0x00000001 on gpio.
    // The output of port 3 keeps its level.
    EXPECT_TRUE(command("ports", {"port 3 in 0x000000ff out 0xffffffff", "port gpio in 0x00000001"}));

    // An unknown name gives a nil reference together with error code 1, so a caller must check for
    // nil before using the result.
    vlmExtAppsPhysicalLayer::MailBox_var none = connection.extApps->getMailBoxSIOR("NO.SUCH.MailBox", errorCode);
    EXPECT_TRUE(CORBA::is_nil(none.in()));
    EXPECT_EQ(errorCode, 1u);
}

// Separates two kinds of bad post. Bytes that cannot be decoded give code 4 and no "posted" line.
// A readable message that does not fit a port is traced as posted first and then rejected with
// code 9.
TEST_F(BoardSimTest, BadPostsGetAnErrorCodeAndChangeNothing)
{
    startSim();
    SimConnection connection = connectToSimulation();
    vlmExtApps::Message text;
    text << std::string("x");
    struct Case
    {
        const char *mailbox;
        std::string raw;
        CORBA::ULong errorCode;
        // Trace lines in the order they must appear. The last one also labels the case when it
        // fails, so the list must not be empty.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"HARDWARE.FGPIO_3.DigitalIn", "\xff\x05", 4, {"rejected HARDWARE.FGPIO_3.DigitalIn malformed"}},
        {"HARDWARE.FGPIO_3.DigitalIn", "\x02\x04", 4, {"rejected HARDWARE.FGPIO_3.DigitalIn malformed"}},
        {"HARDWARE.FGPIO_3.DigitalIn", "\x63", 4, {"rejected HARDWARE.FGPIO_3.DigitalIn malformed"}},
        {"HARDWARE.FGPIO_3.DigitalIn",
         text.toRaw(),
         9,
         {"posted HARDWARE.FGPIO_3.DigitalIn str:x", "rejected HARDWARE.FGPIO_3.DigitalIn not-a-port-message"}},
        {"NO.SUCH.MailBox", portMessage(1), 1, {"rejected NO.SUCH.MailBox no-mailbox"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.back());
        // Every case expects a code other than 0, so a call that left this untouched would fail
        // the comparison.
        CORBA::ULong errorCode = 0;
        const std::size_t from = m_sim->out().mark();
        EXPECT_FALSE(connection.extApps->postMessage(c.mailbox, c.raw.c_str(), errorCode));
        EXPECT_EQ(errorCode, c.errorCode);
        EXPECT_TRUE(linesInOrder(from, c.lines));
    }
    EXPECT_TRUE(command("ports", {"port 3 in 0xffffffff out 0xffffffff"}));
}

// Walks one client through the ways a mailbox can be denied or lost and pins the error code of
// each, as clients tell the causes apart by these numbers.
TEST_F(BoardSimTest, RefusedDestroyedAndUnknownMailBoxes)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Active<RecordingHandler> handler;
    CORBA::ULong errorCode = 0;

    // The refusal has to be set up before the client asks. The name is otherwise free, so code 6
    // can only come from this command.
    EXPECT_TRUE(command("refuse HARDWARE.FGPIO_4.DigitalOut", {"refusing HARDWARE.FGPIO_4.DigitalOut"}));
    std::size_t from = m_sim->out().mark();
    EXPECT_FALSE(connection.extApps->createMailBox("HARDWARE.FGPIO_4.DigitalOut", handler.sior().c_str(), 10, errorCode));
    EXPECT_EQ(errorCode, 6u);
    EXPECT_TRUE(linesInOrder(from, {"refused HARDWARE.FGPIO_4.DigitalOut"}));

    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", handler.sior().c_str(), 7, errorCode));
    EXPECT_FALSE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", handler.sior().c_str(), 7, errorCode));
    EXPECT_EQ(errorCode, 2u);
    EXPECT_FALSE(connection.extApps->createMailBox("Other", "IOR:nonsense", 7, errorCode));
    EXPECT_EQ(errorCode, 3u);
    // The board's own input mailboxes occupy their names too, so creating one gives code 2, the
    // same as creating a client's mailbox twice.
    EXPECT_FALSE(connection.extApps->createMailBox("HARDWARE.FGPIO_0.DigitalIn", handler.sior().c_str(), 7, errorCode));
    EXPECT_EQ(errorCode, 2u);
    from = m_sim->out().mark();
    EXPECT_TRUE(connection.extApps->destroyMailBox("HARDWARE.FGPIO_1.DigitalOut", errorCode));
    EXPECT_TRUE(linesInOrder(from, {"destroyed HARDWARE.FGPIO_1.DigitalOut"}));
    EXPECT_FALSE(connection.extApps->destroyMailBox("HARDWARE.FGPIO_1.DigitalOut", errorCode));
    EXPECT_EQ(errorCode, 1u);
    // A mailbox of the board exists but is not the client's to destroy, hence code 8 here and code
    // 1 above for a name that is already gone.
    EXPECT_FALSE(connection.extApps->destroyMailBox("HARDWARE.GPIO.DigitalIn", errorCode));
    EXPECT_EQ(errorCode, 8u);
    EXPECT_TRUE(command("out 1 5", {"undelivered HARDWARE.FGPIO_1.DigitalOut not-created"}));
    EXPECT_TRUE(command("send Nowhere u8:1", {"undelivered Nowhere not-created"}));
}

// Each command fails for a different reason, such as a word that is not known, a port out of
// range, a number that needs 33 bits or one argument too many. The error line repeats the
// offending text where there is one.
TEST_F(BoardSimTest, MalformedCommandsGetAnErrorLineAndChangeNothing)
{
    startSim();
    const std::pair<const char *, const char *> cases[] = {
        {"jump", "error unknown command: jump"},
        {"out 9 1", "error out: PORT must be 0 to 4, not '9'"},
        {"out 1 0x1FFFFFFFF", "error out: '0x1FFFFFFFF' is not a 32-bit number (decimal, or hex with 0x)"},
        {"send HARDWARE.FGPIO_1.DigitalIn u8:300", "error send: '300' is not a number from 0 to 255"},
        {"sendraw HARDWARE.FGPIO_1.DigitalIn 0400", "error sendraw: a raw form cannot hold the byte 00"},
        {"restore nothing", "error restore: no checkpoint nothing"},
        {"quit now", "error quit: usage: quit"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(command(c.first, {c.second}));
    EXPECT_TRUE(command("ports", {"port 0 in 0xffffff3f out 0xffffffff", "port 1 in 0xffffffff out 0xffffffff"}));
}

// Resident memory of a process, in KiB, from /proc.
static long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Reads the first word of each line as the key. From "VmRSS: 5120 kB" the key is "VmRSS:" and
    // the result 5120. If the file cannot be opened or has no such line, the loop runs out and the
    // result is -1.
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value)
            return value;
        // Drops the rest of the line, so that the next word read is a key again and not a value.
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

TEST_F(BoardSimTest, AnEndlessConsoleLineIsBoundedAndTheNextLineRuns)
{
    startSim();
    const long before = residentKiB(m_sim->pid());
    // Rules out the -1 of a failed reading, which would make the growth computed at the end
    // meaningless.
    ASSERT_GT(before, 0);
    // 64 MiB of NUL bytes and no line end: kept in full, this alone would show in the resident size.
    const std::string chunk(1 << 20, '\0');
    const std::size_t from = m_sim->out().mark();
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(m_sim->send(chunk));
    // Only this line end completes the oversized line, so the error is expected once, after all 64
    // chunks.
    ASSERT_TRUE(m_sim->send("\n"));
    EXPECT_TRUE(linesInOrder(from, {"error line longer than 262144 bytes"}));
    EXPECT_TRUE(command("ports", {"port 0 in 0xffffff3f out 0xffffffff"}));
    // The limit is 16 MiB of growth, a quarter of the 64 MiB sent. That leaves room for ordinary
    // buffers but not for keeping the whole line.
    EXPECT_LT(residentKiB(m_sim->pid()) - before, 16 * 1024);
}

// A burst of 300 sends the values 0 to 299, one message each. The test checks that none is lost,
// merged, repeated or moved.
TEST_F(BoardSimTest, BurstDeliversEveryValueInOrderAndReportsItsTime)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Active<RecordingHandler> handler;
    CORBA::ULong errorCode = 0;
    ASSERT_TRUE(connection.extApps->createMailBox("HARDWARE.FGPIO_1.DigitalOut", handler.sior().c_str(), 10, errorCode));
    const std::size_t from = m_sim->out().mark();
    m_sim->sendLine("burst 1 300");
    const std::string done = m_sim->out().waitForLineSince(from, "burst 1 300 ").value_or("");
    // Stops here if no line came, because the next line reads from offset 12, which lies beyond an
    // empty string. The prefix "burst 1 300 " is 12 characters long, so the time starts there.
    ASSERT_FALSE(done.empty());
    EXPECT_GE(std::atof(done.c_str() + 12), 0.0);
    // After the port's current level, which the new mailbox got first.
    ASSERT_TRUE(handler->log.waitForCount(301));
    const std::vector<std::string> received = handler->log.calls();
    // An exact count, so that a message delivered twice fails as well.
    ASSERT_EQ(received.size(), 301u);
    EXPECT_EQ(received[0], portMessage(0xffffffff));
    for (unsigned int i = 0; i < 300; ++i)
        ASSERT_EQ(received[i + 1], portMessage(i)) << i;
    // The port keeps the last value of the burst: 299 is 0x12b.
    EXPECT_TRUE(command("ports", {"port 1 in 0xffffffff out 0x0000012b"}));
    EXPECT_TRUE(command("burst 3 10", {"undelivered HARDWARE.FGPIO_3.DigitalOut not-created"}));
}

// Here the call goes the other way: the console makes the simulation call an object that lives in
// the test.
TEST_F(BoardSimTest, CallRunsTheClientsCommandProcessorAndPrintsItsResult)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Active<EchoProcessor> processor;
    CORBA::ULong errorCode = 0;
    std::size_t from = m_sim->out().mark();
    ASSERT_TRUE(connection.extApps->createCommandProcessor("proc", processor.sior().c_str(), errorCode));
    EXPECT_TRUE(connection.extApps->addCommandToProcessor("proc", "go", 1, 2, "a", "b", errorCode));
    EXPECT_TRUE(linesInOrder(from, {"processor-created proc", "command-added proc go"}));
    EXPECT_FALSE(connection.extApps->addCommandToProcessor("nobody", "go", 1, 2, "a", "b", errorCode));
    EXPECT_EQ(errorCode, 1u);
    EXPECT_FALSE(connection.extApps->createCommandProcessor("proc", processor.sior().c_str(), errorCode));
    EXPECT_EQ(errorCode, 2u);

    // In console text \s stands for a space, which keeps "two words" a single argument. The result
    // is printed as plain text, while the argument list is printed in escaped form again, with the
    // "extra" that the processor added.
    EXPECT_TRUE(command("call proc a two\\swords", {"result proc done:a two words", "arguments proc a two\\swords extra"}));
    EXPECT_TRUE(command("call proc", {"result proc done:", "arguments proc extra"}));
    EXPECT_TRUE(command("call nobody x", {"call-failed nobody not-created"}));
    from = m_sim->out().mark();
    EXPECT_TRUE(connection.extApps->destroyCommandProcessor("proc", errorCode));
    EXPECT_TRUE(linesInOrder(from, {"processor-destroyed proc"}));
    EXPECT_TRUE(command("call proc x", {"call-failed proc not-created"}));
}

// Ids are given out per registration and not per client object, so the same reference registered
// twice gets 1 and then 2.
TEST_F(BoardSimTest, RegistrationReadinessAndUnregistrationAreTraced)
{
    startSim();
    SimConnection connection = connectToSimulation();
    Active<RecordingClient> client;
    CORBA::Object_var reference = client->_this();
    VelmoraSimControl::Client_var typed = VelmoraSimControl::Client::_narrow(reference.in());
    CORBA::Long id = 0;
    std::size_t from = m_sim->out().mark();
    ASSERT_TRUE(connection.server->registerClient(typed.in(), "generic_ext_app", "", "text", id));
    EXPECT_EQ(id, 1);
    CORBA::Long second = 0;
    ASSERT_TRUE(connection.server->registerClient(typed.in(), "other", "", "", second));
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(connection.server->registerClient(VelmoraSimControl::Client::_nil(), "nil", "", "", second));
    connection.server->signalClientReady(id);
    connection.server->unregisterClient(id);
    connection.server->unregisterClient(id); // twice: nothing more
    EXPECT_TRUE(linesInOrder(from, {"registered generic_ext_app 1", "registered other 2", "client-ready 1",
                                    "unregistered 1"}));
    VelmoraSimControl::StringList_var names;
    connection.server->getClientClassNames(names.out());
    // Only the second registration is left. The nil client was never entered, and the repeated
    // unregistering of id 1 did not touch id 2.
    ASSERT_EQ(names->length(), 1u);
    EXPECT_STREQ(names[0].in(), "other");
}

} // namespace
} // namespace simtest
