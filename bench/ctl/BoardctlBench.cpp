// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl's two figures:
//
//   wait     a wait step's reaction to the line that satisfies it: the line goes through a pipe
//            to a stand-in bridge (cat) and back into boardctl's reader, whose BoardState wakes a
//            thread waiting as a wait-digits step does. Reported: from the line's arrival at the
//            reader to the waiter running, and from the write of the line to the waiter running.
//   trace    PinRelay's output rate in BoardSim's "burst 1 N" into a reader that only counts,
//            against the same burst with PinRelay under "boardctl trace --vcd", which records
//            every line. Rate = N / BoardSim's own time for its burst of two-way calls; with
//            N lines far beyond a pipe's buffer, a slow reader holds the burst up.
//   consume  boardctl's reader alone, fed from a file: its own cost per line.
//
// Usage: boardctl_bench [--samples N] [--rounds N] [--lines N] [--consume-lines N] [--only wait]

#include "board/VcdWriter.h"
#include "board/Wiring.h"
#include "ctl/BoardState.h"
#include "ctl/RelayLink.h"
#include "tests/common/BoardSimProcess.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options
{
    int samples = 2000;
    int rounds = 5;
    unsigned lines = 50000;
    unsigned consumeLines = 1000000;
    std::string only; // one of the figures alone (the Python benchmark pairs its wait with ours)
};

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "boardctl_bench: %s\n", what.c_str());
    std::exit(1);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

double us(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// ---- wait ----

void waitBench(const Options &options)
{
    ctl::BoardState state;
    std::atomic<long long> arrivedNs{0};
    ctl::RelayLink relay(
        [&](const std::string &line, Clock::time_point at) {
            arrivedNs = at.time_since_epoch().count();
            state.onLine(line, at);
        },
        [&](int code) { state.onRelayEnded(code); });
    std::string error;
    if (!relay.start("/bin/cat", {}, &error))
        fail("cannot start cat: " + error);
    relay.send("2:$ffffffc0");
    relay.send("3:$ffffffc0");
    if (!state.waitUntil([](const ctl::BoardState::Snapshot &s) { return s.digits() == std::string("00"); },
                         Clock::now() + 10s))
        fail("the first lines did not come back");

    std::vector<double> fromArrival, fromWrite;
    for (int i = 0; i < options.samples; ++i) {
        // Right digit alternates between "1" and "0"; the waiter wants the next one.
        const bool one = i % 2 == 0;
        const std::string wanted = one ? "01" : "00";
        std::atomic<bool> waiting{false};
        Clock::time_point woke;
        std::thread waiter([&] {
            waiting = true;
            if (!state.waitUntil([&](const ctl::BoardState::Snapshot &s) { return s.digits() == wanted; },
                                 Clock::now() + 10s))
                fail("a wait did not come true");
            woke = Clock::now();
        });
        while (!waiting)
            std::this_thread::yield();
        std::this_thread::sleep_for(1ms); // the waiter is asleep in its wait
        const Clock::time_point written = Clock::now();
        relay.send(one ? "3:$fffffff9" : "3:$ffffffc0");
        waiter.join();
        const Clock::time_point arrived{Clock::duration(arrivedNs.load())};
        fromArrival.push_back(us(woke - arrived));
        fromWrite.push_back(us(woke - written));
    }
    relay.stop();
    std::printf("## wait: %d wait-digits reactions (us)\n\n", options.samples);
    std::printf("| measure | median | 90th percentile | 99th percentile |\n|---|---|---|---|\n");
    std::printf("| line arrived at the reader -> waiter running (target: median <= 2000) | **%.1f** | %.1f | %.1f |\n",
                median(fromArrival), percentile(fromArrival, 0.9), percentile(fromArrival, 0.99));
    std::printf("| line written to the stand-in bridge -> waiter running | %.1f | %.1f | %.1f |\n\n",
                median(fromWrite), percentile(fromWrite, 0.9), percentile(fromWrite, 0.99));
}

// ---- consume ----

// boardctl's reader alone: a million port lines from a file through cat, counted by a bare reader
// or taken by boardctl's reader into its state and a VCD trace. Shows what a line costs boardctl
// itself, apart from the scheduling of the processes around it.
void consumeBench(const Options &options)
{
    testsupport::TemporaryDirectory dir("boardctl-consume");
    const std::string lines = dir.file("lines.txt");
    {
        std::ofstream out(lines);
        char text[32];
        for (unsigned i = 0; i < options.consumeLines; ++i) {
            std::snprintf(text, sizeof text, "%u:$%08x\n", i % 5, i);
            out << text;
        }
    }
    std::vector<double> bare, traced;
    for (int round = 0; round < options.rounds; ++round) {
        {
            testsupport::ChildProcess cat({"/bin/cat", {lines}, {}, {}, false});
            const Clock::time_point start = Clock::now();
            char block[65536];
            ssize_t n;
            unsigned counted = 0;
            while ((n = ::read(cat.outputFd(), block, sizeof block)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    counted += block[i] == '\n';
            bare.push_back(counted / std::chrono::duration<double>(Clock::now() - start).count());
            cat.waitExit(30s);
        }
        {
            ctl::BoardState state;
            board::VcdWriter trace;
            std::string error;
            if (!trace.open(dir.file("consume.vcd"), &error))
                fail(error);
            state.setTrace(&trace);
            ctl::RelayLink relay([&](const std::string &line, Clock::time_point at) { state.onLine(line, at); },
                                 [&](int code) { state.onRelayEnded(code); });
            const Clock::time_point start = Clock::now();
            if (!relay.start("/bin/cat", {}, &error, {lines}))
                fail(error);
            state.waitUntil([](const ctl::BoardState::Snapshot &s) { return s.relayEnded; }, Clock::now() + 120s);
            traced.push_back(options.consumeLines / std::chrono::duration<double>(Clock::now() - start).count());
            relay.stop();
            trace.close();
        }
    }
    std::printf("## consume: %u port lines from a file through cat (lines/s, median of %d)\n\n", options.consumeLines,
                options.rounds);
    std::printf("| bare counting reader | boardctl's reader with state and VCD trace |\n|---|---|\n");
    std::printf("| %.0f | %.0f |\n\n", median(bare), median(traced));
}

// ---- trace ----

class TraceBench
{
public:
    explicit TraceBench(const Options &options) : m_options(options)
    {
        if (!m_dir.valid())
            fail("no temporary folder");
        m_sim = std::make_unique<testsupport::BoardSimProcess>(m_dir.folder("tokens"), m_dir.folder("sim"));
        if (!m_sim->ready())
            fail("BoardSim did not start");
    }

    void run()
    {
        std::printf("## trace: BoardSim's burst of %u port 1 values through PinRelay, lines/s by BoardSim's own "
                    "time for its calls\n\n",
                    m_options.lines);
        std::printf("| round | PinRelay into a counting reader | PinRelay under boardctl trace --vcd | trace/plain |\n"
                    "|---|---|---|---|\n");
        std::vector<double> plain, traced, ratios;
        for (int round = 1; round <= m_options.rounds; ++round) {
            // The sides take turns going first, so a drift of the machine's load weighs on both.
            if (round % 2) {
                plain.push_back(m_options.lines / plainBurst());
                traced.push_back(m_options.lines / tracedBurst());
            } else {
                traced.push_back(m_options.lines / tracedBurst());
                plain.push_back(m_options.lines / plainBurst());
            }
            ratios.push_back(traced.back() / plain.back());
            std::printf("| %d | %.0f | %.0f | %.3f |\n", round, plain.back(), traced.back(), ratios.back());
            std::fflush(stdout);
        }
        std::printf("| median | %.0f | %.0f | **%.3f** (target >= 0.90) |\n\n", median(plain), median(traced),
                    median(ratios));
    }

private:
    std::string tokens() { return m_dir.path() + "/tokens"; }

    double burstSeconds()
    {
        const std::string command = "burst 1 " + std::to_string(m_options.lines);
        m_sim->command(command);
        const std::string line = m_sim->waitFor(command + " ", 300s);
        if (line.empty())
            fail("no burst line from BoardSim");
        return std::stod(line.substr(command.size() + 1));
    }

    void waitForMailboxes()
    {
        if (m_sim->waitFor("created HARDWARE.FGPIO_4.DigitalOut", 60s).empty())
            fail("the bridge did not create its mailboxes");
    }

    double plainBurst()
    {
        testsupport::ChildProcess relay({PINRELAY_PATH, {}, m_dir.path(), {{"VELMORA_SIMTOKEN_DIR", tokens()}}, false});
        if (!relay.started())
            fail("PinRelay did not start");
        waitForMailboxes();
        std::atomic<unsigned> counted{0};
        const unsigned wanted = m_options.lines;
        std::thread reader([&] {
            char block[65536];
            ssize_t n;
            while (counted < wanted && (n = ::read(relay.outputFd(), block, sizeof block)) > 0)
                for (ssize_t i = 0; i < n; ++i)
                    if (block[i] == '\n')
                        ++counted;
        });
        const double seconds = burstSeconds();
        reader.join();
        relay.sendLine("0:$9999");
        relay.waitExit(30s);
        return seconds;
    }

    double tracedBurst()
    {
        const std::string vcd = m_dir.file("bench.vcd");
        testsupport::ChildProcess trace(
            {BOARDCTL_PATH, {"trace", "--vcd", vcd}, m_dir.path(), {{"VELMORA_SIMTOKEN_DIR", tokens()}}});
        if (!trace.started() || !trace.err().waitForLine("boardctl: recording", 60s))
            fail("boardctl trace did not start: " + trace.err().text());
        waitForMailboxes();
        const double seconds = burstSeconds();
        trace.kill(SIGINT);
        if (trace.waitExit(60s) != 0)
            fail("boardctl trace failed: " + trace.err().text());
        // Every value made it into the trace: the last one is there.
        std::ifstream in(vcd);
        std::stringstream text;
        text << in.rdbuf();
        std::string last;
        for (unsigned v = m_options.lines - 1; v; v >>= 1)
            last.insert(last.begin(), (v & 1) ? '1' : '0');
        if (text.str().find("\nb" + last + " \"\n") == std::string::npos)
            fail("the trace lacks the burst's last value");
        return seconds;
    }

    Options m_options;
    testsupport::TemporaryDirectory m_dir{"boardctl-bench"};
    std::unique_ptr<testsupport::BoardSimProcess> m_sim;
};

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (name == "--samples")
            options.samples = static_cast<int>(value);
        else if (name == "--rounds")
            options.rounds = static_cast<int>(value);
        else if (name == "--lines")
            options.lines = static_cast<unsigned>(value);
        else if (name == "--consume-lines")
            options.consumeLines = static_cast<unsigned>(value);
        else if (name == "--only" && std::string(argv[i + 1]) == "wait")
            options.only = argv[i + 1];
        else
            fail("unknown option " + name);
    }
    std::signal(SIGPIPE, SIG_IGN);
    waitBench(options);
    if (options.only.empty()) {
        consumeBench(options);
        TraceBench(options).run();
    }
    return 0;
}
