// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/GdbServer.h"

#include "sim/console/TcpListen.h"

#include "sim/console/Trace.h"
#include "sim/machine/Machine.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nBoardSim {

// Serves one gdb client at a time over TCP and turns its requests into calls on a Machine. One
// thread polls the listener, the client, refused latecomers and an eventfd; bytes pass through
// GdbPacketReader to GdbSession::handle, and framed replies gather in the client's `out` until
// flush sends them. Stops of the core take another path: they are queued under m_mutex, the
// eventfd wakes the thread, and GdbSession::stopped forms the reply that a resume left open. Call
// open, then start; clients are served only after that.
const char *const GdbServer::BUSY_TEXT = "BoardSim: another debugger is attached to the board";

namespace {

using Clock = std::chrono::steady_clock;

// How long a refused connection may take to send its first packet before it is closed anyway.
constexpr auto REFUSAL_WAIT = std::chrono::seconds(2);
// Replies sent again for '-' in a row before the client counts as broken.
constexpr int NAK_BOUND = 8;
// The largest memory read answered in one reply: its hex fits the packet size offered.
constexpr std::uint32_t MEMORY_CHUNK = GdbPacketReader::MAX_PAYLOAD / 2;
// gdb's classic ARM layout: 16 core registers, 8 FPA registers of 12 bytes, fps, cpsr.
constexpr std::size_t CLASSIC_G_HEX = 16 * 8 + 8 * 24 + 8 + 8;
// r0 to r15 and cpsr: 17 * 8 = 136 digits, against 336 for the classic layout, so the length alone
// tells the two apart.
constexpr std::size_t CORE_G_HEX = 17 * 8;

std::string hexNumber(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// "ADDR,LEN" (and what follows `stop`, if any, in `rest`).
bool parseAddressLength(const std::string &args, std::uint32_t &address, std::uint32_t &length, char stop,
                        std::string *rest = nullptr)
{
    // "20000000,4:ab" with stop ':' gives address 0x20000000, length 4 and rest "ab". The first
    // stop after the comma counts, so binary data in `rest` may itself contain ':'.
    const std::size_t comma = args.find(',');
    if (comma == std::string::npos)
        return false;
    std::size_t end = args.size();
    if (stop != '\0') {
        end = args.find(stop, comma);
        if (end == std::string::npos)
            return false;
        if (rest)
            *rest = args.substr(end + 1);
    }
    return parseHex32(args.substr(0, comma), address) && parseHex32(args.substr(comma + 1, end - comma - 1), length);
}

// Leaves -1 behind, which makes a second call harmless and lets run() see that a refused client is
// finished.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// ---- the protocol ---------------------------------------------------------------------------

GdbSession::GdbSession(Machine &machine) : m_machine(machine)
{
    // Until a resumed core stops, '?' is answered from this halt at the current pc. The machine
    // must therefore be attached before the session is built.
    m_lastStop.reason = DebugStop::Reason::Halted;
    std::uint32_t pc = 0;
    m_machine.readDebugRegister(DEBUG_REG_PC, pc);
    m_lastStop.pc = pc;
}

const std::string &GdbSession::targetDescription()
{
    static const std::string xml = [] {
        std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
                           "<target version=\"1.0\">\n<architecture>arm</architecture>\n"
                           "<feature name=\"org.gnu.gdb.arm.core\">\n";
        for (int i = 0; i <= 12; ++i)
            text += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
        // The cpsr number is set by hand because the classic layout puts eight FPA registers and
        // fps, numbers 16 to 24, between pc and cpsr.
        text += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
                "<reg name=\"lr\" bitsize=\"32\"/>\n"
                "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
                "<reg name=\"cpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
                "</feature>\n</target>\n";
        return text;
    }();
    return xml;
}

// Returns the reply unframed; an empty one tells gdb that the request is not supported. `after`
// decides what serveSession does with it: for Wait and Close the returned string is not sent at
// all.
std::string GdbSession::handle(const std::string &payload, After &after)
{
    after = After::Reply;
    if (payload.empty())
        return std::string();
    const std::string args = payload.substr(1);
    switch (payload[0]) {
    case '?':
        return stopReply(m_lastStop);
    case 'g':
        return readRegisters();
    case 'G':
        return writeRegisters(args);
    case 'p':
        return readRegister(args);
    case 'P':
        return writeRegister(args);
    case 'm':
        return readMemory(args);
    case 'M':
        return writeMemory(args, false);
    case 'X':
        return writeMemory(args, true);
    case 'c':
        return resume(false, args, after);
    case 's':
        return resume(true, args, after);
    case 'C':
    case 'S': {
        // The signal means nothing to the board; an address may follow it.
        const std::size_t semicolon = args.find(';');
        // "C05;8000100" resumes at 0x8000100; without a semicolon the address is empty and the
        // core goes on from its present pc.
        return resume(payload[0] == 'S', semicolon == std::string::npos ? std::string() : args.substr(semicolon + 1),
                      after);
    }
    case 'Z':
    case 'z':
        return debugPoint(payload[0] == 'Z', args);
    case 'H':
    case 'T':
        return "OK"; // one thread, always alive
    case 'D':
        after = After::Detach;
        return "OK";
    case 'k':
        // Unlike a detach, a kill gets no reply beyond the '+', only the end of the connection.
        after = After::Close;
        return std::string();
    case 'q':
        return query(payload);
    case 'v':
        return vPacket(payload, after);
    default:
        return std::string();
    }
}

std::string GdbSession::query(const std::string &packet)
{
    // Compared as a prefix because gdb appends its own features. The size is sent in hex, so 4096
    // reads "1000".
    if (packet.compare(0, 10, "qSupported") == 0)
        return "PacketSize=" + hexNumber(GdbPacketReader::MAX_PAYLOAD) + ";qXfer:features:read+";
    if (packet == "qAttached" || packet.compare(0, 10, "qAttached:") == 0)
        return "1"; // the board ran before: gdb detaches from it rather than killing it
    if (packet.compare(0, 7, "qSymbol") == 0)
        return "OK";
    static const std::string xfer = "qXfer:features:read:";
    if (packet.compare(0, xfer.size(), xfer) == 0) {
        const std::string rest = packet.substr(xfer.size());
        const std::size_t colon = rest.find(':');
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        if (colon == std::string::npos || rest.substr(0, colon) != "target.xml" ||
            !parseAddressLength(rest.substr(colon + 1), offset, length, '\0'))
            return "E00";
        // From here on readRegisters leaves out the FPA filler, since the description names no
        // such registers. The flag lasts as long as the session.
        m_describedTarget = true;
        const std::string &xml = targetDescription();
        if (offset >= xml.size())
            return "l";
        // Escapes may double a character: half the packet is safe whatever the text.
        const std::size_t take = std::min<std::size_t>({length, xml.size() - offset, GdbPacketReader::MAX_PAYLOAD / 2});
        // 'l' marks the last piece and 'm' promises more. Offsets count unescaped bytes, so the
        // text is cut first and escaped afterwards.
        return (offset + take >= xml.size() ? "l" : "m") + escapeBinary(xml.substr(offset, take));
    }
    return std::string();
}

std::string GdbSession::vPacket(const std::string &packet, After &after)
{
    if (packet == "vCont?")
        return "vCont;c;C;s;S";
    if (packet.compare(0, 6, "vCont;") == 0) {
        // One thread: it steps when any action steps it, else it continues.
        bool step = false;
        bool known = false;
        // Starts behind "vCont;". For "vCont;s:1;c" the loop sees "s:1" and "c", which makes a
        // step; only the first letter of an action matters, so thread ids and signals are ignored.
        std::size_t at = 6;
        while (at <= packet.size()) {
            std::size_t end = packet.find(';', at);
            if (end == std::string::npos)
                end = packet.size();
            const std::string action = packet.substr(at, end - at);
            if (!action.empty()) {
                if (action[0] == 's' || action[0] == 'S')
                    step = known = true;
                else if (action[0] == 'c' || action[0] == 'C')
                    known = true;
                else
                    return "E01";
            }
            // For the last action `end` is the packet size, so this moves past it and ends the
            // loop. A trailing ';' yields one empty action, which is skipped.
            at = end + 1;
        }
        if (!known)
            return "E01";
        return resume(step, std::string(), after);
    }
    // The board itself is not killed: gdb gets its OK and the connection closes, as after 'D'.
    if (packet.compare(0, 5, "vKill") == 0) {
        after = After::Detach;
        return "OK";
    }
    return std::string();
}

std::string GdbSession::resume(bool step, const std::string &address, After &after)
{
    if (!address.empty()) {
        std::uint32_t pc = 0;
        if (!parseHex32(address, pc) || !m_machine.writeDebugRegister(DEBUG_REG_PC, pc))
            return "E01";
    }
    // From here a reply is owed, and stopped() delivers it once the core halts. The error return
    // above leaves `after` at Reply, so a bad address is answered at once and the core is not
    // started.
    after = After::Wait;
    m_waiting = true;
    if (step)
        m_machine.debugStep();
    else
        m_machine.debugContinue();
    return std::string();
}

// No stop is reported from here; the halt comes back through stopped() like any other. When no
// resume is pending the byte is ignored, since no reply is owed.
void GdbSession::interrupt()
{
    if (m_waiting)
        m_machine.debugInterrupt();
}

std::string GdbSession::stopped(const DebugStop &stop)
{
    // A stop that no resume asked for gets no reply, because gdb would take it as the answer to
    // its next request. m_lastStop stays as it was too.
    if (!m_waiting)
        return std::string();
    m_waiting = false;
    m_lastStop = stop;
    m_attachStop = false;
    return stopReply(stop);
}

std::string GdbSession::stopReply(const DebugStop &stop) const
{
    int signal = 5; // SIGTRAP
    // While m_attachStop is set, a halt is reported as a trap; stopped() clears it, so later halts
    // read as the user's interrupt.
    if (stop.reason == DebugStop::Reason::Halted && !m_attachStop)
        signal = 2; // SIGINT
    else if (stop.reason == DebugStop::Reason::Fault)
        signal = stop.undefinedInstruction ? 4 : 11; // SIGILL, SIGSEGV
    char text[16];
    std::snprintf(text, sizeof text, "T%02x", signal);
    std::string reply = text;
    if (stop.reason == DebugStop::Reason::Watchpoint) {
        // A write to 0x20000010 gives "watch:20000010;", a plain number with its highest digit
        // first, unlike the register value below.
        reply += stop.watch == WatchKind::Write ? "watch:" : stop.watch == WatchKind::Read ? "rwatch:" : "awatch:";
        reply += hexNumber(stop.dataAddress) + ";";
    }
    // 0f is register 15, the pc, sent along in target byte order. A trap at 0x08000100 reads
    // "T050f:00010008;".
    reply += "0f:" + registerHex(stop.pc) + ";";
    return reply;
}

std::string GdbSession::readRegisters()
{
    std::string reply;
    for (unsigned number = 0; number <= DEBUG_REG_PC; ++number) {
        std::uint32_t value = 0;
        if (!m_machine.readDebugRegister(number, value))
            return "E01";
        reply += registerHex(value);
    }
    // 200 zeros stand in for eight FPA registers and fps, which puts cpsr at digit 328 and makes
    // the reply 128 + 200 + 8 = 336 digits long.
    if (!m_describedTarget)
        reply += std::string(8 * 24 + 8, '0');
    std::uint32_t cpsr = 0;
    if (!m_machine.readDebugRegister(DEBUG_REG_CPSR, cpsr))
        return "E01";
    return reply + registerHex(cpsr);
}

std::string GdbSession::writeRegisters(const std::string &hex)
{
    // Either layout, told apart by its length.
    if (hex.size() != CORE_G_HEX && hex.size() != CLASSIC_G_HEX)
        return "E01";
    // Entries 0 to 15 are the core registers and 16 is cpsr. All are parsed before the first
    // write, so a bad digit changes nothing on the board.
    std::uint32_t values[17];
    for (unsigned i = 0; i < 16; ++i) {
        if (!parseRegisterHex(hex.substr(i * 8, 8), values[i]))
            return "E01";
    }
    // cpsr is last in both layouts, at digit 128 or 328, so counting from the end serves both.
    if (!parseRegisterHex(hex.substr(hex.size() - 8), values[16]))
        return "E01";
    // The CPSR first: the pc written after it keeps the state it gives.
    if (!m_machine.writeDebugRegister(DEBUG_REG_CPSR, values[16]))
        return "E01";
    for (unsigned i = 0; i < 16; ++i) {
        if (!m_machine.writeDebugRegister(i, values[i]))
            return "E01";
    }
    return "OK";
}

std::string GdbSession::readRegister(const std::string &args)
{
    std::uint32_t number = 0;
    if (!parseHex32(args, number))
        return "E01";
    // fps is left out of this range because it is four bytes wide, not twelve.
    if (number >= DEBUG_REG_FIRST_FPA && number < DEBUG_REG_FPS)
        return std::string(24, '0'); // an FPA register of the classic layout: 12 bytes
    std::uint32_t value = 0;
    if (!m_machine.readDebugRegister(number, value))
        return "E01";
    return registerHex(value);
}

std::string GdbSession::writeRegister(const std::string &args)
{
    const std::size_t equals = args.find('=');
    std::uint32_t number = 0;
    if (equals == std::string::npos || !parseHex32(args.substr(0, equals), number))
        return "E01";
    // fps is included here: a value that is dropped needs no width.
    if (number >= DEBUG_REG_FIRST_FPA && number <= DEBUG_REG_FPS)
        return "OK"; // no such hardware: the value goes nowhere
    std::uint32_t value = 0;
    if (!parseRegisterHex(args.substr(equals + 1), value) || !m_machine.writeDebugRegister(number, value))
        return "E01";
    return "OK";
}

std::string GdbSession::readMemory(const std::string &args)
{
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    if (!parseAddressLength(args, address, length, '\0'))
        return "E01";
    // A shorter reply is allowed; the client asks again for the rest.
    length = std::min(length, MEMORY_CHUNK);
    // Answered before the machine is asked, since a read of zero bytes would be reported as a
    // fault below.
    if (length == 0)
        return std::string();
    std::vector<std::uint8_t> bytes(length);
    const std::size_t read = m_machine.readDebugMemory(address, bytes.data(), bytes.size());
    // A read that ends early, such as at the edge of a region, still returns the bytes it got;
    // only getting none at all is an error.
    if (read == 0)
        return "E0e"; // EFAULT
    return toHex(bytes.data(), read);
}

std::string GdbSession::writeMemory(const std::string &args, bool binary)
{
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::string data;
    if (!parseAddressLength(args, address, length, ':', &data))
        return "E01";
    std::vector<std::uint8_t> bytes;
    if (binary) {
        std::string raw;
        if (!unescapeBinary(data, raw))
            return "E01";
        bytes.assign(raw.begin(), raw.end());
    } else if (!fromHex(data, bytes)) {
        return "E01";
    }
    // The data must match LEN exactly before anything is written: "M20000000,4:aabb" carries two
    // bytes for four and is refused.
    if (bytes.size() != length)
        return "E01";
    if (!m_machine.writeDebugMemory(address, bytes.data(), bytes.size()))
        return "E0e";
    return "OK";
}

std::string GdbSession::debugPoint(bool insert, const std::string &args)
{
    // "TYPE,ADDR,KIND": 0 software and 1 hardware breakpoints (the same here: neither touches
    // flash), 2 write, 3 read and 4 access watchpoints with KIND the length.
    if (args.size() < 2 || args[1] != ',' || args[0] < '0' || args[0] > '4')
        return std::string();
    std::uint32_t address = 0;
    std::uint32_t kind = 0;
    // Skips the type and its comma: "Z2,20000010,4" leaves "20000010,4".
    std::string rest = args.substr(2);
    const std::size_t conditions = rest.find(';'); // target-side conditions are not offered
    if (conditions != std::string::npos)
        rest.erase(conditions);
    if (!parseAddressLength(rest, address, kind, '\0'))
        return "E01";
    const int type = args[0] - '0';
    if (type <= 1) {
        // Removal is answered OK without looking at whether a breakpoint was set there.
        if (!insert) {
            m_machine.clearBreakpoint(address);
            return "OK";
        }
        return m_machine.setBreakpoint(address) ? "OK" : "E0c"; // ENOMEM
    }
    const WatchKind watch = type == 2 ? WatchKind::Write : type == 3 ? WatchKind::Read : WatchKind::Access;
    if (!insert) {
        m_machine.clearWatchpoint(address, kind, watch);
        return "OK";
    }
    return m_machine.setWatchpoint(address, kind, watch) ? "OK" : "E0c";
}

// ---- the server -----------------------------------------------------------------------------

struct GdbServer::Client
{
    // Takes ownership of the socket: dropping the Client closes the connection.
    explicit Client(int socket) : fd(socket) {}
    ~Client() { closeFd(fd); }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    int fd;
    GdbPacketReader reader;
    // Bytes the socket has not taken yet; run() asks poll for POLLOUT only while there are some.
    std::string out;
    std::string lastReply; // framed, for a '-'
    int naks = 0;
    bool closing = false; // close once `out` is written
    // Set for refused clients only; an attached one may stay silent for as long as it likes.
    Clock::time_point deadline{};
};

std::unique_ptr<GdbServer> GdbServer::open(const GdbSettings &settings, Trace &trace, std::string &error)
{
    std::string host = settings.host;
    // An IPv6 address may come in brackets: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    TcpListening listening;
    if (!listenTcp(host, settings.port, listening, error))
        return nullptr;
    const int listener = listening.fd;
    const std::string address = listening.address;
    // The server owns the listener before the eventfd is made, so the early return below closes it
    // through the destructor.
    std::unique_ptr<GdbServer> server(new GdbServer(trace, listener, address, listening.port));
    // Non-blocking, so neither a wake nor the read in run() can hold up its thread.
    server->m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server->m_wake < 0) {
        error = std::string("cannot make an eventfd for the debugger: ") + std::strerror(errno);
        return nullptr;
    }
    return server;
}

GdbServer::GdbServer(Trace &trace, int listener, std::string address, std::uint16_t port)
    : m_trace(trace), m_listener(listener), m_address(std::move(address)), m_port(port)
{
}

// The thread is told to stop, woken and joined first, because it uses the session and polls the
// descriptors released below. Destruction also works before start, when there is neither thread
// nor machine.
GdbServer::~GdbServer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_session && m_machine)
        m_machine->detachDebugger();
    m_session.reset();
    m_refused.clear();
    closeFd(m_listener);
    closeFd(m_wake);
}

// The machine is stored before the thread that uses it begins. It has to outlive the server, whose
// destructor may still detach from it. Call this once: assigning over a running std::thread ends
// the program.
void GdbServer::start(Machine &machine)
{
    m_machine = &machine;
    m_thread = std::thread([this] { run(); });
}

void GdbServer::wake()
{
    // An eventfd takes writes of eight bytes and adds them up, so several wakes before the next
    // read count as one.
    const std::uint64_t one = 1;
    if (m_wake >= 0)
        (void)!::write(m_wake, &one, sizeof one);
}

// Only queues the stop and wakes the server thread, so the caller never touches the session or its
// socket, which belong to that thread.
void GdbServer::stopped(const DebugStop &stop)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stops.push_back(stop);
    }
    wake();
}

// Each round checks for the end, waits in poll, then handles stops, new connections, the session
// and the refused clients, in that order. The poll list is rebuilt every time because clients come
// and go.
void GdbServer::run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                return;
        }
        std::vector<pollfd> fds;
        // The wake descriptor and the listener must stay at positions 0 and 1, where they are
        // looked up after poll.
        fds.push_back({m_wake, POLLIN, 0});
        fds.push_back({m_listener, POLLIN, 0});
        if (m_session)
            fds.push_back({m_session->fd, static_cast<short>(POLLIN | (m_session->out.empty() ? 0 : POLLOUT)), 0});
        // -1 waits without limit, which is right as long as no refused client has a deadline to
        // keep.
        int timeout = -1;
        const Clock::time_point now = Clock::now();
        for (const auto &refused : m_refused) {
            fds.push_back({refused->fd, static_cast<short>(POLLIN | (refused->out.empty() ? 0 : POLLOUT)), 0});
            // The cast cuts off part of a millisecond, so one is added below: 1999.4 ms left waits
            // 2000, where 1999 would wake just before the deadline. A deadline already past gives
            // 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(refused->deadline - now).count();
            timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left + 1, 0))
                                  : std::min(timeout, static_cast<int>(std::max<long long>(left + 1, 0)));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            m_trace.warning(std::string("the debugger's port stopped: poll failed: ") + std::strerror(errno));
            return;
        }
        // The counter is reset before the queue is taken. A stop queued after the swap thus leaves
        // the eventfd readable and the next poll returns at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(m_wake, &count, sizeof count);
        }
        // Stops first: a stop reply goes before the answers to anything read with it.
        std::deque<DebugStop> stops;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Swapped out so that the lock is not held while replies are formed.
            stops.swap(m_stops);
        }
        for (const DebugStop &stop : stops) {
            if (!m_session)
                break;
            const std::string reply = m_protocol->stopped(stop);
            if (!reply.empty()) {
                m_session->lastReply = framePacket(reply);
                m_session->out += m_session->lastReply;
            }
        }
        if (fds[1].revents & POLLIN)
            accept();
        // Run every round without looking at revents: the sockets do not block, so a quiet one
        // just gives EAGAIN. A client accepted a moment ago is served here too.
        if (m_session)
            serveSession();
        for (auto it = m_refused.begin(); it != m_refused.end();) {
            serveRefused(**it);
            // Either serveRefused has closed the socket or the client has used up its time;
            // erasing the entry closes what is still open.
            if ((*it)->fd < 0 || Clock::now() >= (*it)->deadline)
                it = m_refused.erase(it);
            else
                ++it;
        }
    }
}

void GdbServer::accept()
{
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return; // gone meanwhile, or out of descriptors: the next poll tries again
    // Replies are small and gdb waits for each one, so they should not be held back to be merged
    // with later data.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto client = std::make_unique<Client>(fd);
    // Someone is attached already. The newcomer is kept for a while so that gdb can show why it
    // was turned away; past the bound its socket just closes.
    if (m_session) {
        if (m_refused.size() >= REFUSED_BOUND)
            return; // closed unanswered
        m_trace.line("gdb-refused");
        client->deadline = Clock::now() + REFUSAL_WAIT;
        m_refused.push_back(std::move(client));
        return;
    }
    // The core stops for the debugger that attaches, as a target gdb connects to is expected to.
    m_machine->attachDebugger(*this);
    {
        // Drops stops queued up to now, which belong to no request of this client.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stops.clear();
    }
    m_session = std::move(client);
    // Built after the attach, because its constructor reads the pc that the first '?' reports.
    m_protocol = std::make_unique<GdbSession>(*m_machine);
    m_trace.line("gdb-attached");
}

// Sends what is left over, reads once, handles every event of that read in order and sends the
// replies. endSession destroys `client`, so each call to it must be followed by a return without
// touching the client again.
void GdbServer::serveSession()
{
    Client &client = *m_session;
    if (!flush(client)) {
        endSession("its connection failed");
        return;
    }
    // After a detach or kill nothing more is read; the session only lasts until its output is
    // gone.
    if (client.closing) {
        if (client.out.empty())
            endSession(nullptr);
        return;
    }
    char buffer[4096];
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    // Zero bytes mean that gdb closed the connection. That is an ordinary end, so no warning is
    // given.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        endSession(nullptr);
        return;
    }
    if (got < 0)
        return;
    std::vector<GdbPacketReader::Event> events;
    client.reader.feed(buffer, static_cast<std::size_t>(got), events);
    for (const GdbPacketReader::Event &event : events) {
        switch (event.kind) {
        case GdbPacketReader::Event::Kind::Ack:
            client.naks = 0;
            break;
        case GdbPacketReader::Event::Kind::Nak:
            // Eight in a row are answered with the last reply again; the ninth ends the session.
            // An Ack in between starts the count anew.
            if (++client.naks > NAK_BOUND) {
                endSession("it refused our replies too often");
                return;
            }
            client.out += client.lastReply;
            break;
        // Only '-' goes out and lastReply stays, since the packet was never handled and gdb will
        // send it again.
        case GdbPacketReader::Event::Kind::BadChecksum:
            client.out += '-';
            break;
        case GdbPacketReader::Event::Kind::Interrupt:
            m_protocol->interrupt();
            break;
        case GdbPacketReader::Event::Kind::TooLong:
            client.lastReply = framePacket("E.packet longer than PacketSize");
            client.out += '+' + client.lastReply;
            break;
        case GdbPacketReader::Event::Kind::Packet: {
            client.out += '+';
            GdbSession::After after = GdbSession::After::Reply;
            const std::string reply = m_protocol->handle(event.payload, after);
            // A resumed core has nothing to report yet: just the '+' goes out now, and run() adds
            // the stop reply later.
            if (after == GdbSession::After::Wait)
                break;
            if (after == GdbSession::After::Close) {
                client.closing = true;
                break;
            }
            client.lastReply = framePacket(reply);
            client.out += client.lastReply;
            if (after == GdbSession::After::Detach)
                client.closing = true;
            break;
        }
        }
        // Whatever gdb sent behind its detach or kill is dropped.
        if (client.closing)
            break;
    }
    // Checked before the flush, so the limit applies to old output and the new replies together.
    // It keeps a client that sends without reading from growing the buffer forever.
    if (client.out.size() > OUTPUT_BOUND) {
        endSession("it does not read its replies");
        return;
    }
    if (!flush(client)) {
        endSession("its connection failed");
        return;
    }
    if (client.closing && client.out.empty())
        endSession(nullptr);
}

// Closes the socket itself but leaves the Client in place, since run() is iterating over the list;
// fd -1 tells it to erase the entry.
void GdbServer::serveRefused(Client &client)
{
    if (!flush(client)) {
        closeFd(client.fd);
        return;
    }
    if (client.closing) {
        if (client.out.empty())
            closeFd(client.fd);
        return;
    }
    char buffer[512];
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        closeFd(client.fd);
        return;
    }
    if (got < 0)
        return;
    std::vector<GdbPacketReader::Event> events;
    client.reader.feed(buffer, static_cast<std::size_t>(got), events);
    for (const GdbPacketReader::Event &event : events) {
        // Acks and noise are passed over, because gdb shows the error only as the answer to a
        // request.
        if (event.kind != GdbPacketReader::Event::Kind::Packet && event.kind != GdbPacketReader::Event::Kind::TooLong)
            continue;
        // Its first packet (gdb's qSupported) is answered with an error gdb prints, then the
        // connection closes.
        client.out += '+' + framePacket(std::string("E.") + BUSY_TEXT);
        client.closing = true;
        break;
    }
    if (!flush(client) || (client.closing && client.out.empty()))
        closeFd(client.fd);
}

// True means that the connection still works, not that all was sent: when the socket is full the
// rest stays in `out` for a later round. False is a real failure, after which callers drop the
// client.
bool GdbServer::flush(Client &client)
{
    while (!client.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here, where SIGPIPE
        // would end the whole process.
        const ssize_t sent = ::send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        client.out.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// `why` is null for an ordinary end and otherwise goes into the trace as a warning.
void GdbServer::endSession(const char *why)
{
    if (why)
        m_trace.warning(std::string("the debugger was let go: ") + why);
    // Detached before the queue is emptied, so that stops reported up to then are dropped with the
    // session and do not reach the next client.
    m_machine->detachDebugger();
    m_session.reset();
    m_protocol.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stops.clear();
    }
    m_trace.line("gdb-detached");
}

} // namespace nBoardSim
