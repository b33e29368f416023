// SPDX-License-Identifier: GPL-3.0-or-later
// The debugger's port against a real machine running the timers test image: the protocol's
// packets one by one (GdbSession), then the server on loopback with raw sockets: attach and
// detach, the interrupt byte, a second client refused, a packet over the bound, a client that
// vanishes.

#include "sim/console/GdbServer.h"
#include "sim/console/Trace.h"
#include "sim/machine/Machine.h"
#include "sim/machine/MemoryMap.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

namespace nBoardSim {
namespace {

using Clock = std::chrono::steady_clock;
// Drives a real Machine the way gdb would, on two levels. GdbSessionTest hands payloads straight
// to GdbSession::handle and takes the machine's stops itself, passing them to the session on the
// test's thread. GdbServerTest goes through sockets and judges the outcome by the replies, the
// trace file and the count the running image keeps in SRAM. Both stand on GdbTestBase, which maps
// the SRAM, loads the image and starts the machine. Teardown runs the other way round: first the
// debugger's side, then the machine, then the memory it runs on. This limit bounds the waits for
// stops, replies and trace lines.
constexpr auto DEADLINE = std::chrono::seconds(10);
constexpr std::uint32_t TIMER0_COUNT = 0x40000000; // the timers image's count of timer 0

// Drops what the machine reports, apart from the published time. A machineWarning or machineError
// therefore does not fail a test by itself; the tests look at replies, memory and the trace.
class QuietEvents : public MachineEvents
{
public:
    void pinsChanged(unsigned, std::uint32_t) override {}
    void serialSent(const std::string &) override {}
    void machineWarning(const std::string &) override {}
    void machineError(const std::string &) override {}
    void timePublished(std::uint64_t ns, double, std::uint64_t) override { timeNs = ns; }
    std::atomic<std::uint64_t> timeNs{0};
};

// A machine on its own thread, unpaced, running the timers image.
class GdbTestBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An anonymous mapping starts out as zeros, so the count in its first word starts from a
        // known value.
        void *memory = ::mmap(nullptr, SRAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(memory, MAP_FAILED);
        m_sram = static_cast<std::uint8_t *>(memory);
        const ImageLoad load = loadFirmwareImage(std::string(MACHINE_IMAGES_DIR) + "/timers.elf");
        ASSERT_TRUE(load.ok) << load.error;
        machine = std::make_unique<Machine>(load.image, m_sram, Machine::UNPACED, events);
        machine->powerOn({0xFFFFFF3F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        // Asked for before start(), as the core could otherwise have run some instructions by the
        // time the debugger attaches.
        if (m_haltAtStart)
            machine->haltAtStart();
        machine->start();
    }
    void TearDown() override
    {
        // The machine works on the raw SRAM pointer, so it has to be gone before the mapping is.
        machine.reset();
        ::munmap(m_sram, SRAM_SIZE);
    }
    // Reads the first word of SRAM, address 40000000 for the core, straight from host memory. It
    // needs no debugger, so it also shows whether the core runs while nobody is attached.
    std::uint32_t count() const
    {
        std::uint32_t value;
        std::memcpy(&value, m_sram, sizeof value);
        return value;
    }

    QuietEvents events;
    std::unique_ptr<Machine> machine;
    std::uint8_t *m_sram = nullptr;
    bool m_haltAtStart = true; // the core waits at reset, so what a test reads is known
};

// GdbSession: the protocol without sockets. Its stops arrive through a recorder.
class GdbSessionTest : public GdbTestBase, public DebugEvents
{
protected:
    void SetUp() override
    {
        // The base comes first because it makes the machine. The fixture then attaches itself as
        // the receiver of stops, the part the server plays in the socket tests.
        GdbTestBase::SetUp();
        ASSERT_TRUE(machine->attachDebugger(*this));
        session = std::make_unique<GdbSession>(*machine);
    }
    void TearDown() override
    {
        // The machine was given a reference to this fixture, so it is detached while both still
        // exist.
        machine->detachDebugger();
        GdbTestBase::TearDown();
    }
    // Only records the stop and wakes the waiting test; the session is told later, by the test,
    // once the lock is released or the test has picked the stop up.
    void stopped(const DebugStop &stop) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stops.push_back(stop);
        m_changed.notify_all();
    }
    // For packets answered at once. A resuming packet such as "c" fails the check on `after`,
    // since its answer comes with the next stop; resumeAndWait is for those.
    std::string ask(const std::string &payload)
    {
        GdbSession::After after;
        const std::string reply = session->handle(payload, after);
        EXPECT_EQ(after, GdbSession::After::Reply) << payload;
        return reply;
    }
    // Sends a resuming packet and gives the stop reply the session makes of the next stop.
    std::string resumeAndWait(const std::string &payload)
    {
        GdbSession::After after;
        // Resuming gives no text yet: the empty reply together with After::Wait means the answer
        // is owed until the core stops.
        EXPECT_EQ(session->handle(payload, after), "");
        EXPECT_EQ(after, GdbSession::After::Wait);
        EXPECT_TRUE(session->waiting());
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is looked at before sleeping, so a stop that came between handle and this
        // line is not missed.
        if (!m_changed.wait_for(lock, DEADLINE, [&] { return !m_stops.empty(); }))
            return "(no stop)";
        // Copied and taken out of the list, so the next resume waits for a new stop instead of
        // finding this one again.
        const DebugStop stop = m_stops.front();
        m_stops.erase(m_stops.begin());
        lock.unlock();
        return session->stopped(stop);
    }
    std::unique_ptr<GdbSession> session;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DebugStop> m_stops;
};

TEST_F(GdbSessionTest, TheHandshakeOffersWhatTheBoardHas)
{
    // PacketSize is in hex: 1000 stands for 4096 bytes.
    const std::string supported = ask("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
    EXPECT_NE(supported.find("PacketSize=1000"), std::string::npos) << supported;
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos) << supported;
    EXPECT_EQ(ask("qAttached"), "1");
    EXPECT_EQ(ask("vCont?"), "vCont;c;C;s;S");
    EXPECT_EQ(ask("Hg0"), "OK");
    EXPECT_EQ(ask("vMustReplyEmpty"), "");
    // In gdb's protocol an empty reply means "not supported", which is different from an error
    // such as E01.
    EXPECT_EQ(ask("qTStatus"), "") << "what the board does not do is answered empty";
    EXPECT_EQ(ask("?"), "T050f:00000000;") << "halted at reset by the attach";
}

TEST_F(GdbSessionTest, TheTargetDescriptionComesInPiecesAndSetsTheRegisterLayout)
{
    // Before it: gdb's classic layout, the FPA registers as zeros between pc and cpsr.
    const std::string classic = ask("g");
    // In hex digits: 16 core registers of 8, 8 FPA registers of 24, then the FPA status and the
    // cpsr of 8 each: 128 + 192 + 16 = 336. The cpsr therefore starts at 328, and its low byte
    // comes first.
    ASSERT_EQ(classic.size(), 336u);
    EXPECT_EQ(classic.substr(15 * 8, 8), "00000000") << "pc at reset";
    EXPECT_EQ(classic.substr(328, 2), "d3") << "cpsr: supervisor, IRQ and FIQ masked";
    // Register 0x10 is 16, the first FPA register: 12 bytes, so 24 digits.
    EXPECT_EQ(ask("p10"), std::string(24, '0'));

    std::string xml;
    // The limit on the offset ends the loop if a final 'l' piece never comes.
    for (std::uint32_t offset = 0; offset < 10000;) {
        char request[64];
        std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%x,40", offset);
        const std::string reply = ask(request);
        ASSERT_FALSE(reply.empty());
        std::string piece;
        // The first character is the marker, 'm' for more or 'l' for last; the rest is escaped
        // binary. The offset advances by the unescaped size, as the request counts bytes of the
        // document and not of the reply.
        ASSERT_TRUE(unescapeBinary(reply.substr(1), piece));
        xml += piece;
        offset += static_cast<std::uint32_t>(piece.size());
        if (reply[0] == 'l')
            break;
        ASSERT_EQ(reply[0], 'm');
        // A piece marked 'm' has to be full, 0x40 bytes; just the last one may be shorter.
        ASSERT_EQ(piece.size(), 0x40u);
    }
    EXPECT_EQ(xml, GdbSession::targetDescription());
    EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>"), std::string::npos);
    EXPECT_EQ(ask("qXfer:features:read:other.xml:0,100"), "E00");

    // Having read the description, the client now gets the layout it describes: 17 registers of 8
    // digits, the FPA block gone. The classic "g" had to be asked before the loop for this reason.
    const std::string core = ask("g");
    ASSERT_EQ(core.size(), 17u * 8);
    EXPECT_EQ(core.substr(16 * 8, 2), "d3");
    EXPECT_EQ(ask("p19"), core.substr(16 * 8)) << "the cpsr as register 25";
}

TEST_F(GdbSessionTest, RegistersAndMemoryRoundTrip)
{
    EXPECT_EQ(ask("P3=78563412"), "OK");
    EXPECT_EQ(ask("p3"), "78563412");
    // Hex 1a is 26, one past the cpsr at 25 (hex 19).
    EXPECT_EQ(ask("P1a=00000000"), "E01") << "no register 26";
    EXPECT_EQ(ask("P3=785634"), "E01");

    // A whole G in the core layout, back as written (the pc keeps the ARM state).
    std::string all;
    // A different value in every register, so that two swapped registers would show. The pc gets
    // 0x100, a word-aligned address.
    for (std::uint32_t i = 0; i < 16; ++i)
        all += registerHex(i == 15 ? 0x100 : 0x1000 + i);
    all += registerHex(0x600000d3);
    // The core layout is accepted here although this test has not read the target description.
    EXPECT_EQ(ask("G" + all), "OK");
    EXPECT_EQ(ask("pf"), registerHex(0x100));
    EXPECT_EQ(ask("p19"), registerHex(0x600000d3));
    EXPECT_EQ(ask("G1234"), "E01");

    EXPECT_EQ(ask("M40000100,4:efbeadde"), "OK");
    EXPECT_EQ(ask("m40000100,4"), "efbeadde");
    // Binary, with a byte that needs escaping ('#').
    EXPECT_EQ(ask("X40000104,2:" + std::string("}\x03\x01", 3)), "OK");
    // "}\x03" turns back into '#', 0x23, and 01 follows as it is. The length 2 in the packet
    // counts the bytes after unescaping.
    EXPECT_EQ(ask("m40000104,2"), "2301");
    EXPECT_EQ(ask("X40000104,0:"), "OK") << "gdb's probe for X";
    EXPECT_EQ(ask("M00000000,4:00000000"), "E0e") << "flash is read-only";
    EXPECT_EQ(ask("m80000000,4"), "E0e");
    EXPECT_EQ(ask("M40000100,4:efbe"), "E01") << "fewer bytes than the length";
    // A read larger than a reply can carry comes back shorter; the client asks for the rest.
    EXPECT_EQ(ask("m0,100000").size(), GdbPacketReader::MAX_PAYLOAD);
    // Either an empty reply (an unknown kind such as Z9) or an error will do; what must not come
    // back is an OK or data. The length 100000000 has nine digits and does not fit 32 bits.
    for (const char *bad : {"m", "m40000000", "mzz,4", "m1,100000000", "M40000000,4", "Z0,zz,4", "Z9,0,4"})
        EXPECT_TRUE(ask(bad).empty() || ask(bad)[0] == 'E') << bad;
}

TEST_F(GdbSessionTest, BreakpointStepAndWatchpointStopReplies)
{
    // Address 18 is the ARM interrupt vector, which the image's timer interrupt reaches. In the
    // stop reply T05 is SIGTRAP and 0f is the pc, low byte first, hence 18000000.
    EXPECT_EQ(ask("Z0,18,4"), "OK");
    EXPECT_EQ(resumeAndWait("vCont;c"), "T050f:18000000;");
    EXPECT_EQ(ask("z0,18,4"), "OK");
    // The breakpoint is gone before the step, so the stop that follows comes from the step. The
    // action for thread 1 is s; the c after it is for other threads.
    const std::string step = resumeAndWait("vCont;s:1;c");
    EXPECT_EQ(step.substr(0, 6), "T050f:");
    EXPECT_NE(step, "T050f:1c000000;") << "the vector's load takes the handler's address";

    // The handler's store to the count: stopped at it, with the watched address.
    EXPECT_EQ(ask("Z2,40000000,4"), "OK");
    const std::string watch = resumeAndWait("c");
    // The watched address is written as a plain number, high digit first, whereas the register
    // value after 0f is in target byte order.
    EXPECT_EQ(watch.substr(0, 20), "T05watch:40000000;0f") << watch;
    EXPECT_EQ(ask("z2,40000000,4"), "OK");
    // Z2 watches writes, Z3 reads and Z4 both. Each is removed before the next is set, so the
    // reason in a stop reply can come from one watchpoint alone.
    EXPECT_EQ(ask("Z3,40000000,4"), "OK");
    EXPECT_EQ(resumeAndWait("c").substr(0, 19), "T05rwatch:40000000;");
    EXPECT_EQ(ask("z3,40000000,4"), "OK");
    EXPECT_EQ(ask("Z4,40000004,4"), "OK");
    // C05 continues with a signal; the session resumes as it does for a plain "c".
    EXPECT_EQ(resumeAndWait("C05").substr(0, 19), "T05awatch:40000004;");
    EXPECT_EQ(ask("z4,40000004,4"), "OK");
    EXPECT_EQ(ask("Z2,e0004000,4"), "E0c") << "registers are not watched";
}

TEST_F(GdbSessionTest, InterruptStopsARunningCoreAsSigint)
{
    GdbSession::After after;
    session->handle("c", after);
    ASSERT_EQ(after, GdbSession::After::Wait);
    // Gives the core time to run, so that the interrupt meets a running core and not one still at
    // reset.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The call gives no reply itself. The stop comes through the recorder like that of a
    // breakpoint, and the session words it as signal 2, SIGINT.
    session->interrupt();
    std::unique_lock<std::mutex> lock(m_mutex);
    ASSERT_TRUE(m_changed.wait_for(lock, DEADLINE, [&] { return !m_stops.empty(); }));
    const std::string reply = session->stopped(m_stops.front());
    lock.unlock();
    EXPECT_EQ(reply.substr(0, 6), "T020f:");
    EXPECT_FALSE(session->waiting());
    // The first stopped() ended the wait, so a further one yields nothing to send. The "?" below
    // still repeats the last stop that was told.
    EXPECT_EQ(session->stopped(DebugStop()), "") << "a stop nobody waits for is not told";
    EXPECT_EQ(ask("?"), reply);
}

TEST_F(GdbSessionTest, DetachAndKillEndTheSession)
{
    GdbSession::After after;
    EXPECT_EQ(session->handle("D", after), "OK");
    EXPECT_EQ(after, GdbSession::After::Detach);
    EXPECT_EQ(session->handle("D;1", after), "OK");
    EXPECT_EQ(after, GdbSession::After::Detach);
    // Kill has no reply in the protocol; After::Close is the only sign the caller gets. A detach
    // is still answered with OK.
    EXPECT_EQ(session->handle("k", after), "");
    EXPECT_EQ(after, GdbSession::After::Close);
}

// The server on loopback, clients on raw sockets.
class GdbServerTest : public GdbTestBase
{
protected:
    void SetUp() override
    {
        // Set before the base's SetUp, which reads it when it starts the machine.
        m_haltAtStart = false; // running when the client comes, as a board is
        GdbTestBase::SetUp();
        // An array and not a pointer to a literal, because mkstemp writes the chosen name over the
        // Xs.
        char path[] = "/tmp/gdb-server-trace-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        m_tracePath = path;
        m_traceFile = ::fdopen(fd, "w");
        ASSERT_NE(m_traceFile, nullptr);
        // Both of the trace's streams go to the same file, so waitForTrace finds a line whichever
        // stream it was written to.
        trace = std::make_unique<Trace>(m_traceFile, m_traceFile);
        std::string error;
        // Port 0 lets the system choose a free port, so test runs side by side do not collide;
        // server->port() tells which one it was.
        server = GdbServer::open(GdbSettings{"", 0}, *trace, error);
        ASSERT_TRUE(server) << error;
        server->start(*machine);
    }
    void TearDown() override
    {
        // The server uses both the machine and the trace, so it goes first. The trace follows the
        // machine, and the file is closed once the trace that writes into it is gone.
        server.reset();
        GdbTestBase::TearDown();
        trace.reset();
        if (m_traceFile)
            std::fclose(m_traceFile);
        if (!m_tracePath.empty())
            ::unlink(m_tracePath.c_str());
    }
    int connectClient()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server->port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        return fd;
    }
    static void sendRaw(int fd, const std::string &bytes)
    {
        // MSG_NOSIGNAL turns a connection the server has closed into a failed check; without it
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `done` holds for what came, the peer closes or the deadline passes.
    static std::string readUntil(int fd, const std::function<bool(const std::string &)> &done)
    {
        std::string got;
        const Clock::time_point deadline = Clock::now() + DEADLINE;
        while (!done(got) && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Short polls, so the loop looks at the deadline again at least about every 100 ms
            // while nothing arrives.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[8192];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // Zero is the peer's close and a negative count an error. Both return what came so
            // far, and the caller's check decides whether that was enough.
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    // The reply packet's payload, after the '+' for the request.
    static std::string request(int fd, const std::string &payload)
    {
        sendRaw(fd, framePacket(payload));
        const std::string got = readUntil(fd, [](const std::string &text) {
            // Complete once the '#' and its two checksum digits are there: with '#' at index 5 the
            // text needs 8 characters. Stopping earlier would leave digits behind for the next
            // read.
            const std::size_t hash = text.find('#');
            return hash != std::string::npos && text.size() >= hash + 3;
        });
        const std::size_t dollar = got.find('$');
        const std::size_t hash = got.find('#');
        // The first byte has to be the '+' for this request. Anything left unread from an earlier
        // exchange would stand before it and make the request fail, so tests read each reply to
        // its end.
        if (got.empty() || got[0] != '+' || dollar == std::string::npos || hash == std::string::npos)
            return "(no reply: " + got + ")";
        return got.substr(dollar + 1, hash - dollar - 1);
    }
    // What the trace has written so far (each line is flushed as it is written).
    std::string traceText() const
    {
        std::ifstream file(m_tracePath);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Searches the whole trace from its start, so a line written earlier in the same test
    // satisfies it at once. The line feed in the search keeps a longer line with the same
    // beginning from matching.
    bool waitForTrace(const std::string &line)
    {
        const Clock::time_point deadline = Clock::now() + DEADLINE;
        while (Clock::now() < deadline) {
            if (traceText().find(line + "\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Asks for more than five further counts, so a single tick that was just under way does not
    // pass for a running core.
    bool countGrows()
    {
        const std::uint32_t before = count();
        const Clock::time_point deadline = Clock::now() + DEADLINE;
        while (Clock::now() < deadline) {
            if (count() > before + 5)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string m_tracePath;
    std::FILE *m_traceFile = nullptr;
    std::unique_ptr<Trace> trace;
    std::unique_ptr<GdbServer> server;
};

TEST_F(GdbServerTest, AClientHaltsTheCoreAndDetachingLetsItGo)
{
    EXPECT_NE(server->announcement().find("gdb-listening 127.0.0.1:"), std::string::npos);
    const int fd = connectClient();
    EXPECT_EQ(request(fd, "qSupported:swbreak+").substr(0, 15), "PacketSize=1000");
    // The reply alone does not prove that the attach has been traced; waiting for the line comes
    // before looking at the halted core.
    ASSERT_TRUE(waitForTrace("gdb-attached"));
    EXPECT_TRUE(machine->debugHalted());
    const std::uint32_t halted = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(count(), halted) << "time stands still";
    EXPECT_EQ(request(fd, "?").substr(0, 3), "T05");
    // The OK is sent before or while the core is let go, so the trace line and the growing count
    // are waited for, not read once.
    EXPECT_EQ(request(fd, "D"), "OK");
    EXPECT_TRUE(waitForTrace("gdb-detached"));
    EXPECT_TRUE(countGrows());
    ::close(fd);
}

TEST_F(GdbServerTest, TheInterruptByteStopsARunningCore)
{
    const int fd = connectClient();
    EXPECT_EQ(request(fd, "Z0,18,4"), "OK");
    // Continue: the '+' at once, the stop reply when the breakpoint is reached.
    sendRaw(fd, framePacket("c"));
    std::string got = readUntil(fd, [](const std::string &t) { return t.find('#') != std::string::npos && t.size() > t.find('#') + 2; });
    EXPECT_NE(got.find("$T050f:18000000;#"), std::string::npos) << got;
    EXPECT_EQ(request(fd, "z0,18,4"), "OK");
    // The leading '+' acknowledges the reply to z0, as gdb would do before its next packet.
    sendRaw(fd, "+" + framePacket("c"));
    // Exactly "+" and nothing more: the packet was taken, and no stop reply came with it.
    got = readUntil(fd, [](const std::string &t) { return t == "+"; });
    ASSERT_EQ(got, "+");
    EXPECT_TRUE(countGrows()) << "running";
    // The interrupt is a bare byte outside any packet and gets no '+', so what comes back begins
    // directly with the '$' of the stop reply.
    sendRaw(fd, "\x03");
    got = readUntil(fd, [](const std::string &t) { return t.find('#') != std::string::npos && t.size() > t.find('#') + 2; });
    EXPECT_EQ(got.substr(0, 6), "$T020f") << got;
    EXPECT_TRUE(machine->debugHalted());
    ::close(fd);
    // The socket was closed without a "D", and the core must run on all the same.
    EXPECT_TRUE(waitForTrace("gdb-detached")) << "a client that goes away detaches";
    EXPECT_TRUE(countGrows());
}

TEST_F(GdbServerTest, ASecondClientIsToldAndClosedWhileTheFirstGoesOn)
{
    const int first = connectClient();
    // A full exchange, so the server has taken this client before the second one connects.
    EXPECT_EQ(request(first, "?").substr(0, 3), "T05");
    const int second = connectClient();
    sendRaw(second, "+" + framePacket("qSupported:multiprocess+"));
    // The predicate does not come true, so this reads until the server closes the connection,
    // which is part of what the test asks for.
    const std::string got = readUntil(second, [](const std::string &) { return false; }); // until closed
    EXPECT_NE(got.find(std::string("$E.") + GdbServer::BUSY_TEXT + "#"), std::string::npos) << got;
    EXPECT_TRUE(waitForTrace("gdb-refused"));
    ::close(second);
    EXPECT_EQ(request(first, "m40000000,4").size(), 8u) << "the first client is served as before";
    ::close(first);
    EXPECT_TRUE(waitForTrace("gdb-detached"));
}

TEST_F(GdbServerTest, ABadChecksumIsAskedAgainAndAnOverlongPacketRefused)
{
    const int fd = connectClient();
    // The sum for "g" is 67, not 00. The answer is the lone '-', which asks the sender to repeat
    // the packet.
    sendRaw(fd, "$g#00");
    EXPECT_EQ(readUntil(fd, [](const std::string &t) { return !t.empty(); }), "-");
    // Two digits for each of 0x1000 bytes plus the command's head: a write the size of PacketSize
    // does not fit into one packet in hex form.
    const std::string huge = framePacket("M40000000,1000:" + std::string(2 * 0x1000, '0'));
    sendRaw(fd, huge);
    const std::string got = readUntil(fd, [](const std::string &t) { return t.find('#') != std::string::npos && t.size() > t.find('#') + 2; });
    EXPECT_NE(got.find("$E.packet longer than PacketSize#"), std::string::npos) << got;
    // A '-' for our reply brings it again.
    sendRaw(fd, "-");
    EXPECT_NE(readUntil(fd, [](const std::string &t) { return t.find('#') != std::string::npos && t.size() > t.find('#') + 2; })
                  .find("$E.packet longer"),
              std::string::npos);
    EXPECT_EQ(request(fd, "?").substr(0, 3), "T05") << "the connection goes on";
    ::close(fd);
}

TEST_F(GdbServerTest, KillDetachesAndCloses)
{
    const int fd = connectClient();
    EXPECT_EQ(request(fd, "?").substr(0, 3), "T05");
    sendRaw(fd, framePacket("k"));
    const std::string got = readUntil(fd, [](const std::string &) { return false; });
    // The acknowledgement comes, then the end of the connection, with no reply packet between
    // them.
    EXPECT_EQ(got, "+");
    EXPECT_TRUE(waitForTrace("gdb-detached"));
    // Kill ends the debugging and not the machine: the count goes on.
    EXPECT_TRUE(countGrows());
    ::close(fd);
}

TEST_F(GdbServerTest, AnAddressInUseIsRefusedWithTheReason)
{
    std::string error;
    // The fixture's server still listens on this port, so open gives no server and puts the reason
    // into `error`.
    const auto other = GdbServer::open(GdbSettings{"127.0.0.1", server->port()}, *trace, error);
    EXPECT_FALSE(other);
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(server->port())), std::string::npos) << error;
}

} // namespace
} // namespace nBoardSim
