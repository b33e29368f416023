// SPDX-License-Identifier: GPL-3.0-or-later
// PinRelay across the simulation's life, timed where a panel and the simulation see it.
//
//   restart     from BoardSim's "restarted" (the end notification has gone out) to the first port
//               line PinRelay writes afterwards (the board's level in a new output mailbox), and to
//               BoardSim's trace of the last input level PinRelay posts again (ports 1 to 4 carry
//               one each).
//   checkpoint  a checkpoint held open by a second client ("--hold": it answers "not ready" and
//               signals ready when told) while N input lines go through PinRelay, whose session is
//               suspended, so all N are kept; from the moment the holder is told to signal ready
//               (the simulation then saves and sends the end notification) to BoardSim's trace of
//               the last of the N values posted.
//   idle        the CPU time PinRelay uses while it relays nothing, watching its simulation.
//
// Usage: pinrelay_lifecycle_bench [--restarts N] [--checkpoints N] [--kept N] [--idle-seconds S]

#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include "discovery/SimulationList.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto DEADLINE = 60s;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "pinrelay_lifecycle_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string selfPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fail("cannot find my own program");
    path[length] = '\0';
    return path;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string summary(std::vector<double> values)
{
    if (values.empty())
        return "-";
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms (%zu runs)", values[values.size() / 2],
                  values.back(), values.size());
    return text;
}

// --hold: a second client of the simulation whose checkpoint step stays open until "release".
class Holder : public vlmExtApps::CheckpointRestoreClient
{
public:
    explicit Holder(vlmExtApps::ExtAppsClient *session) : CheckpointRestoreClient(session) {}
    ~Holder() override { withdraw(); }
    // Broker thread.
    bool checkpoint(const std::string &, const std::string &, std::int32_t) override
    {
        std::puts("held");
        std::fflush(stdout);
        return false;
    }
};

int hold()
{
    nVelmora::SimulationList list(1, 0);
    if (list.count() == 0 || !list.getNameService(0))
        fail("--hold: no simulation");
    const std::string sior = list.getNameService(0)->getSIOR("vlmExtApps");
    vlmExtApps::ExtAppsClient session(sior, "lifecycle_bench_holder", "");
    session.start(vlmExtApps::DIRECT_CALLBACKS);
    Holder holder(&session);
    session.addCheckpointRestoreClient(&holder);
    std::puts("registered");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line))
        if (line == "release")
            holder.clientReady();
    return 0;
}

struct Options
{
    int restarts = 20;
    int checkpoints = 5;
    int kept = 1000;
    int idleSeconds = 10;
};

class Bench
{
public:
    explicit Bench(const Options &options) : m_options(options)
    {
        if (!m_directory.valid())
            fail("no temporary folder");
        m_tokens = m_directory.folder("tokens");
        const std::string simFolder = m_directory.folder("sim");
        m_sim = std::make_unique<ChildProcess>(ChildSpec{BOARDSIM_PATH,
                                                         {"--firmware", "none"},
                                                         simFolder,
                                                         {{"VELMORA_SIMTOKEN_DIR", m_tokens}, {"TMPDIR", simFolder}}});
        if (!m_sim->out().waitForLine("ready ", DEADLINE))
            fail("BoardSim did not get ready: " + m_sim->err().text());

        const std::string relayFolder = m_directory.folder("relay");
        m_relay = std::make_unique<ChildProcess>(
            ChildSpec{PINRELAY_PATH, {}, relayFolder, {{"VELMORA_SIMTOKEN_DIR", m_tokens}, {"TMPDIR", relayFolder}}});
        if (!m_sim->out().waitForExactLine("created HARDWARE.FGPIO_4.DigitalOut 10", DEADLINE))
            fail("PinRelay did not connect: " + m_relay->err().text());
        // One input level on each of ports 1 to 4.
        for (int port = 1; port <= 4; ++port)
            m_relay->sendLine(std::to_string(port) + ":$" + std::to_string(port));
        if (!m_sim->out().waitForExactLine("posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:4", DEADLINE))
            fail("PinRelay does not relay input");

        // Registered after PinRelay, so the simulation tells PinRelay first.
        const std::string holderFolder = m_directory.folder("holder");
        m_holder = std::make_unique<ChildProcess>(
            ChildSpec{selfPath(), {"--hold"}, holderFolder, {{"VELMORA_SIMTOKEN_DIR", m_tokens}, {"TMPDIR", holderFolder}}});
        if (!m_holder->out().waitForExactLine("registered", DEADLINE))
            fail("the holder did not register: " + m_holder->err().text());
    }

    ~Bench()
    {
        m_relay->sendLine("0:$9999");
        m_relay->waitExit(10s);
        m_holder->closeInput();
        m_holder->waitExit(10s);
        m_sim->sendLine("quit");
        m_sim->waitExit(10s);
    }

    void restarts()
    {
        std::vector<double> firstOutput, lastLevel;
        for (int i = 0; i < m_options.restarts; ++i) {
            const std::size_t simMark = m_sim->out().mark();
            const std::size_t relayMark = m_relay->out().mark();
            m_sim->sendLine("restart");
            if (m_sim->out().indexOfLine("restarted", simMark, DEADLINE) < 0)
                fail("no restart");
            const Clock::time_point ended = Clock::now();
            if (!m_relay->out().waitForLineSince(relayMark, "", DEADLINE))
                fail("no output after the restart");
            firstOutput.push_back(ms(Clock::now() - ended));
            if (m_sim->out().indexOfLine("posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:4", simMark, DEADLINE) < 0)
                fail("no input level after the restart");
            lastLevel.push_back(ms(Clock::now() - ended));
            settle();
        }
        std::printf("restart: end notification to the first output line: %s\n", summary(firstOutput).c_str());
        std::printf("restart: end notification to the last input level posted again: %s\n", summary(lastLevel).c_str());
    }

    void checkpoints()
    {
        std::vector<double> lastKept;
        std::uint32_t value = 0x10000;
        for (int i = 0; i < m_options.checkpoints; ++i) {
            const std::size_t simMark = m_sim->out().mark();
            const std::size_t holderMark = m_holder->out().mark();
            const std::string name = "bench" + std::to_string(i);
            m_sim->sendLine("checkpoint " + name);
            // PinRelay is told first: once the holder holds the step, PinRelay's session is suspended.
            if (m_holder->out().indexOfLine("held", holderMark, DEADLINE) < 0)
                fail("the holder was not asked");
            const std::size_t echoMark = m_relay->out().mark();
            std::string lines;
            for (int n = 0; n < m_options.kept; ++n)
                lines += "3:$" + hex(++value) + "\n";
            m_relay->send(lines);
            if (m_relay->out().indexOfLine("IN:3:$" + hex(value), echoMark, DEADLINE) < 0)
                fail("the lines were not read");
            if (m_sim->out().indexOfLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:" + std::to_string(value - m_options.kept + 1),
                                         simMark, 0ms) >= 0)
                fail("a line was posted during the checkpoint: PinRelay was not suspended");
            const Clock::time_point released = Clock::now();
            m_holder->sendLine("release");
            if (m_sim->out().indexOfLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:" + std::to_string(value), simMark,
                                         DEADLINE) < 0)
                fail("the kept lines were not all posted");
            lastKept.push_back(ms(Clock::now() - released));
            if (m_sim->out().indexOfLine("checkpointed " + name, simMark, DEADLINE) < 0)
                fail("the checkpoint did not end");
            settle();
        }
        std::printf("checkpoint with %d kept input lines: ready signal to the last kept line posted: %s\n",
                    m_options.kept, summary(lastKept).c_str());
    }

    void idle()
    {
        const double before = cpuSeconds(m_relay->pid());
        std::this_thread::sleep_for(std::chrono::seconds(m_options.idleSeconds));
        const double used = cpuSeconds(m_relay->pid()) - before;
        std::printf("idle: PinRelay used %.3f s of CPU in %d s (%.3f%%)\n", used, m_options.idleSeconds,
                    100.0 * used / m_options.idleSeconds);
    }

private:
    static std::string hex(std::uint32_t value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }

    // user + system time of a process, from /proc.
    static double cpuSeconds(pid_t pid)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos)
            fail("no /proc stat for PinRelay");
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                user = std::stoull(field);
            if (i == 15)
                system = std::stoull(field);
        }
        return double(user + system) / double(::sysconf(_SC_CLK_TCK));
    }

    // Everything of the step is through before the next one: BoardSim traces a console command
    // only after the lines before it.
    void settle()
    {
        const std::size_t mark = m_sim->out().mark();
        m_sim->sendLine("ports");
        if (!m_sim->out().waitForLineSince(mark, "port gpio ", DEADLINE))
            fail("BoardSim does not answer");
        std::this_thread::sleep_for(100ms);
    }

    Options m_options;
    TemporaryDirectory m_directory{"pinrelay-lifecycle-bench"};
    std::string m_tokens;
    std::unique_ptr<ChildProcess> m_sim;
    std::unique_ptr<ChildProcess> m_relay;
    std::unique_ptr<ChildProcess> m_holder;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--hold") == 0)
        return hold();
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value < 0)
            fail("negative " + name);
        if (name == "--restarts")
            options.restarts = value;
        else if (name == "--checkpoints")
            options.checkpoints = value;
        else if (name == "--kept")
            options.kept = value;
        else if (name == "--idle-seconds")
            options.idleSeconds = value;
        else
            fail("unknown option " + name);
    }
    Bench bench(options);
    bench.restarts();
    bench.checkpoints();
    bench.idle();
    return 0;
}
