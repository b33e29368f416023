// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A debugger on the board: gdb's remote serial protocol on a TCP port, served on a thread of its
// own against the machine's debugging operations (sim/machine/Debugger.h). One debugger at a
// time; a second connection is told so and closed.

#include "sim/console/GdbPacket.h"
#include "sim/machine/Debugger.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace nBoardSim {

class Machine;
class Trace;

// The protocol of one attached client: a packet's payload in, the reply out. No sockets here.
//
// Registers: with the target description fetched (qXfer:features:read, gdb does), "g" carries
// org.gnu.gdb.arm.core alone: r0-r12, sp, lr, pc, then the CPSR as register 25. A client that
// does not fetch it gets gdb's classic ARM layout: the same with the FPA registers f0-f7 and fps
// in between, as zeros.
class GdbSession
{
public:
    enum class After
    {
        Reply,  // send the reply
        Wait,   // the core runs: no reply until it stops (stopped())
        Detach, // send the reply, then let the core go and close
        Close   // no reply; let the core go and close
    };

    explicit GdbSession(Machine &machine);

    std::string handle(const std::string &payload, After &after);
    // The stop reply for a core that stopped while the client waited for it, or empty.
    std::string stopped(const DebugStop &stop);
    bool waiting() const { return m_waiting; }
    // 0x03 from the client: a running core stops and the stop is told as SIGINT.
    void interrupt();

    static const std::string &targetDescription();

private:
    std::string stopReply(const DebugStop &stop) const;
    std::string query(const std::string &packet);
    std::string vPacket(const std::string &packet, After &after);
    std::string resume(bool step, const std::string &address, After &after);
    std::string readRegisters();
    std::string writeRegisters(const std::string &hex);
    std::string readRegister(const std::string &args);
    std::string writeRegister(const std::string &args);
    std::string readMemory(const std::string &args);
    std::string writeMemory(const std::string &args, bool binary);
    std::string debugPoint(bool insert, const std::string &args);

    Machine &m_machine;
    bool m_waiting = false;
    bool m_describedTarget = false; // the client fetched target.xml: the core layout
    DebugStop m_lastStop;
    bool m_attachStop = true; // the last stop is the attach's own
};

struct GdbSettings
{
    std::string host;       // empty means loopback (127.0.0.1)
    std::uint16_t port = 0; // 0 lets the system choose
};

class GdbServer : private DebugEvents
{
public:
    // The longest a client may leave replies unread before it is dropped.
    static constexpr std::size_t OUTPUT_BOUND = 256 * 1024;
    // Connections refused at once while a debugger is attached; more are closed unanswered.
    static constexpr std::size_t REFUSED_BOUND = 4;
    static const char *const BUSY_TEXT;

    // Listens as `settings` say; nullptr with `error` naming the address and the system's reason.
    // `trace` gets "gdb-attached", "gdb-detached" and "gdb-refused" lines and must outlive the
    // server.
    static std::unique_ptr<GdbServer> open(const GdbSettings &settings, Trace &trace, std::string &error);
    // Stops the thread; an attached client is detached and the core runs on.
    ~GdbServer() override;
    GdbServer(const GdbServer &) = delete;
    GdbServer &operator=(const GdbServer &) = delete;

    // Serves clients against `machine` from now on; the machine must outlive the server.
    void start(Machine &machine);
    // "gdb-listening ADDRESS:PORT", the address as bound.
    std::string announcement() const { return "gdb-listening " + m_address; }
    std::uint16_t port() const { return m_port; }

private:
    struct Client;
    GdbServer(Trace &trace, int listener, std::string address, std::uint16_t port);
    void stopped(const DebugStop &stop) override;
    void run();
    void accept();
    void serveSession();
    void serveRefused(Client &client);
    void endSession(const char *why);
    bool flush(Client &client);
    void wake();

    Trace &m_trace;
    int m_listener;
    int m_wake = -1;
    const std::string m_address;
    const std::uint16_t m_port;
    Machine *m_machine = nullptr;
    std::thread m_thread;
    bool m_stopping = false; // under m_mutex

    // The server's thread only.
    std::unique_ptr<Client> m_session;
    std::unique_ptr<GdbSession> m_protocol;
    std::deque<std::unique_ptr<Client>> m_refused;

    std::mutex m_mutex; // guards m_stops and m_stopping
    std::deque<DebugStop> m_stops;
};

} // namespace nBoardSim
