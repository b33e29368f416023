// SPDX-License-Identifier: GPL-3.0-or-later
// machine_bench: the board's core measured three ways.
//
//   rate         a compute-bound kernel (CRC-32, tests/sim/machine/images/compute) on the core,
//                unpaced, against qemu-system-arm running the same kernel built for its versatilepb
//                board, side by side in one run; QEMU's start and stop (the same kernel with no
//                rounds) taken off its time. The kernel also runs with a debugger attached through
//                the gdb port on loopback and no breakpoint set: its rate against the plain one.
//                Each of the two runs twice, alternately, and the better of each counts.
//   pin-to-line  BoardSim and PinRelay as processes: the console's serial command makes the
//                firmware (serial_to_port) write port 2 from its receive interrupt, against the
//                console's out command that writes the port with no core, both timed from the
//                command to the bridge's line
//   idle         the demo firmware paced to real time: BoardSim's CPU time over a stretch of
//                seconds, as a share of one core
//
// Usage: machine_bench [--samples N] [--idle-seconds S] [--quick]

#include "sim/console/GdbServer.h"
#include "sim/console/Trace.h"
#include "sim/machine/Machine.h"
#include "sim/machine/MemoryMap.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nBoardSim;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::ChildSpec;

namespace {

class NoEvents : public MachineEvents
{
public:
    void pinsChanged(unsigned, std::uint32_t) override {}
    void serialSent(const std::string &) override {}
    void machineWarning(const std::string &) override {}
    void machineError(const std::string &text) override { std::fprintf(stderr, "ERROR: %s\n", text.c_str()); }
    void timePublished(std::uint64_t, double, std::uint64_t) override {}
};

std::string image(const char *name)
{
    return std::string(MACHINE_IMAGES_DIR) + "/" + name + ".elf";
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A client of the gdb port, as gdb is right after "target remote": it asks, is answered, and
// lets the core go on.
class DebuggerClient
{
public:
    explicit DebuggerClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~DebuggerClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DebuggerClient(const DebuggerClient &) = delete;
    DebuggerClient &operator=(const DebuggerClient &) = delete;

    // Sends a packet and waits (at most 10 s) for what it brings: a reply, or the '+' alone.
    bool exchange(const std::string &payload, bool reply)
    {
        const std::string framed = nBoardSim::framePacket(payload);
        if (!m_ok || ::send(m_fd, framed.data(), framed.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed.size()))
            return false;
        std::string got;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            const std::size_t hash = got.find('#');
            if (reply ? hash != std::string::npos && got.size() >= hash + 3 : got == "+")
                return got[0] == '+';
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Instructions per second of the compute kernel on the core, and how many it took; with a
// debugger attached through the gdb port when `debugger` is set.
bool coreRate(bool debugger, double &rate, double &instructions)
{
    const ImageLoad load = loadFirmwareImage(image("compute"));
    if (!load.ok) {
        std::fprintf(stderr, "%s\n", load.error.c_str());
        return false;
    }
    void *memory = ::mmap(nullptr, SRAM_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    NoEvents events;
    std::FILE *null = std::fopen("/dev/null", "w");
    bool done = false;
    {
        Machine machine(load.image, static_cast<std::uint8_t *>(memory), Machine::UNPACED, events);
        machine.powerOn({0xFFFFFF3F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF});
        nBoardSim::Trace trace(null, null);
        std::unique_ptr<nBoardSim::GdbServer> server;
        std::unique_ptr<DebuggerClient> client;
        if (debugger) {
            std::string error;
            server = nBoardSim::GdbServer::open(nBoardSim::GdbSettings{"", 0}, trace, error);
            if (!server) {
                std::fprintf(stderr, "the gdb port: %s\n", error.c_str());
                return false;
            }
            server->start(machine);
            client = std::make_unique<DebuggerClient>(server->port());
            if (!client->exchange("qSupported:swbreak+", true) || !client->exchange("?", true) ||
                !client->exchange("vCont;c", false) || machine.debugHalted()) {
                std::fprintf(stderr, "the debugger did not attach and continue\n");
                return false;
            }
        }
        const Clock::time_point start = Clock::now();
        // In steps of 10 ms of simulated time until the kernel reports its end on port 3.
        for (std::uint64_t t = 10000000; t < 3600ull * 1000000000 && !done; t += 10000000) {
            machine.runUntil(t);
            done = machine.pins()[3] == 0xC0FFEE00u;
        }
        const double elapsed = seconds(Clock::now() - start);
        instructions = static_cast<double>(machine.timeNs()) * CORE_CLOCK_HZ / 1e9;
        rate = instructions / elapsed;
        client.reset();
        server.reset();
    }
    if (null)
        std::fclose(null);
    ::munmap(memory, SRAM_SIZE);
    return done;
}

// Wall seconds of qemu-system-arm running `kernel`, or a negative number when it failed.
double qemuSeconds(const std::string &kernel)
{
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::setenv("QEMU_AUDIO_DRV", "none", 1);
        ::execl(QEMU_SYSTEM_ARM, QEMU_SYSTEM_ARM, "-M", "versatilepb", "-semihosting", "-nographic", "-monitor",
                "none", "-serial", "none", "-kernel", kernel.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds(Clock::now() - start);
}

struct Percentiles
{
    double median = 0;
    double p99 = 0;
};

Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return {};
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// Microseconds from each console command to the bridge's port 2 line it causes.
bool pinToLine(int samples, std::vector<double> &withCore, std::vector<double> &withoutCore)
{
    testsupport::TemporaryDirectory folder("machine-bench");
    const std::string tokens = folder.folder("tokens");
    ChildSpec simLaunch{BOARDSIM_PATH, {"--firmware", image("serial_to_port")}, folder.path(), {{"VELMORA_SIMTOKEN_DIR", tokens}}};
    ChildProcess sim(simLaunch);
    if (!sim.out().waitForLine("ready ", std::chrono::seconds(30)))
        return false;
    ChildSpec relayLaunch{PINRELAY_PATH, {}, folder.path(), {{"VELMORA_SIMTOKEN_DIR", tokens}}};
    ChildProcess relay(relayLaunch);
    if (!relay.out().waitForExactLine("2:$ffffff00", std::chrono::seconds(30)))
        return false;
    char text[64];
    for (int i = 0; i < samples; ++i) {
        // Alternate values, so that every command is a change of the pins; the two paths use values
        // of their own, as the board drops a change to the level it already shows.
        const unsigned value = (i % 2 == 0) ? 0x55 : 0xAA;
        for (const bool core : {true, false}) {
            const unsigned written = core ? value : (value == 0x55 ? 0x0F : 0xF0);
            std::snprintf(text, sizeof text, core ? "serial \\x%02x" : "out 2 0xffffff%02x", written);
            char other[32];
            std::snprintf(other, sizeof other, "2:$ffffff%02x", written);
            const std::string expected = other;
            const std::size_t mark = relay.out().mark();
            const Clock::time_point sent = Clock::now();
            sim.sendLine(text);
            if (!relay.out().waitForExactLineSince(mark, expected, std::chrono::seconds(10))) {
                std::fprintf(stderr, "no line %s after %s\n", expected.c_str(), text);
                return false;
            }
            (core ? withCore : withoutCore).push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
    }
    sim.sendLine("quit");
    sim.waitExit(std::chrono::seconds(10));
    return true;
}

double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i) {
        if (i == 11 || i == 12) // utime, stime
            ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Share of one core that BoardSim with the demo firmware, paced, takes over `idleSeconds`.
bool idleCost(double idleSeconds, double &share)
{
    testsupport::TemporaryDirectory folder("machine-bench-idle");
    ChildSpec launch{BOARDSIM_PATH, {}, folder.path(), {{"VELMORA_SIMTOKEN_DIR", folder.folder("tokens")}}};
    ChildProcess sim(launch);
    if (!sim.out().waitForLine("ready ", std::chrono::seconds(30)))
        return false;
    std::this_thread::sleep_for(std::chrono::seconds(1)); // past the start's own work
    const double before = cpuSeconds(sim.pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double after = cpuSeconds(sim.pid());
    share = (after - before) / seconds(Clock::now() - start);
    sim.sendLine("quit");
    sim.waitExit(std::chrono::seconds(10));
    return before >= 0 && after >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    int samples = 2000;
    double idleSeconds = 10;
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--samples" && i + 1 < argc)
            samples = std::atoi(argv[++i]);
        else if (option == "--idle-seconds" && i + 1 < argc)
            idleSeconds = std::atof(argv[++i]);
        else if (option == "--quick")
            quick = true;
        else {
            std::fprintf(stderr, "usage: machine_bench [--samples N] [--idle-seconds S] [--quick]\n");
            return 2;
        }
    }
    if (quick) {
        samples = std::min(samples, 50);
        idleSeconds = std::min(idleSeconds, 1.0);
    }
    bool ok = true;

    double rate = 0;
    double instructions = 0;
    double debuggedRate = 0;
    for (int round = 0; round < 2; ++round) {
        for (const bool debugger : {false, true}) {
            double measured = 0;
            double counted = 0;
            if (!coreRate(debugger, measured, counted)) {
                std::fprintf(stderr, "the compute kernel did not finish on the core%s\n",
                             debugger ? " with a debugger attached" : "");
                ok = false;
            }
            (debugger ? debuggedRate : rate) = std::max(debugger ? debuggedRate : rate, measured);
            if (!debugger)
                instructions = counted;
        }
    }
    double qemuRate = 0;
    if (std::strlen(QEMU_SYSTEM_ARM) == 0) {
        std::fprintf(stderr, "qemu-system-arm is not installed\n");
        ok = false;
    } else {
        const double full = qemuSeconds(image("compute_qemu"));
        const double empty = qemuSeconds(image("compute_qemu_empty"));
        if (full < 0 || empty < 0 || full <= empty) {
            std::fprintf(stderr, "qemu-system-arm did not run the kernel\n");
            ok = false;
        } else {
            qemuRate = instructions / (full - empty);
        }
    }
    std::printf("instructions: %.0f, core %.1f MIPS, QEMU %.1f MIPS, core/QEMU %.3f (target >= 0.5)\n", instructions,
                rate / 1e6, qemuRate / 1e6, qemuRate > 0 ? rate / qemuRate : 0.0);
    std::printf("with gdb attached: %.1f MIPS, ratio %.3f (target >= 0.8)\n", debuggedRate / 1e6,
                rate > 0 ? debuggedRate / rate : 0.0);

    std::vector<double> withCore;
    std::vector<double> withoutCore;
    if (!pinToLine(samples, withCore, withoutCore)) {
        std::fprintf(stderr, "pin to line: the bridge did not relay\n");
        ok = false;
    }
    const Percentiles core = percentiles(withCore);
    const Percentiles model = percentiles(withoutCore);
    std::printf("pin to line over %zu samples: through the core median %.1f us p99 %.1f us; console out "
                "median %.1f us p99 %.1f us; the core adds %.1f us at the median (target <= 1000)\n",
                withCore.size(), core.median, core.p99, model.median, model.p99, core.median - model.median);

    double share = 0;
    if (!idleCost(idleSeconds, share)) {
        std::fprintf(stderr, "idle: BoardSim did not run\n");
        ok = false;
    }
    std::printf("demo paced to real time: %.2f%% of a core over %.0f s (target < 5%%)\n", share * 100, idleSeconds);
    return ok ? 0 : 1;
}
