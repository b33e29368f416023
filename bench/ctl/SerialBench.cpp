// SPDX-License-Identifier: GPL-3.0-or-later
// The firmware's serial line, end to end, with BoardSim running the serial_chat test image:
//
//   run      bytes per second into `boardctl run`: a scenario sends "flood N" and waits for the
//            flood's last line; the rate is the flood's bytes over the wait step's time as boardctl
//            prints it. Paced (BoardSim at real time) and unpaced (--speed max). Memory: boardctl's
//            peak RSS (/usr/bin/time) for a flood of N lines and of 10 N lines; flat when the
//            second is not larger by more than 10 MiB.
//   python   the same into the Python module (write_serial, wait_serial), its peak RSS likewise.
//   reaction wait-serial's reaction: ctl's serial session (the code boardctl's and Python's waits
//            run) sends "echo n" and waits for its answer; from the moment the simulation took the
//            bytes (the post returned) to the wait's return, which covers the firmware's answer,
//            its way out of the simulation and the waiter's wake-up. Median and p99.
//
// Usage: serial_bench [--lines N] [--samples N] [--only-reaction]   (defaults 20000 and 2000)

#include "ctl/SerialLink.h"
#include "ctl/SerialLog.h"
#include "ctl/SerialService.h"
#include "tests/common/BoardSimProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double LINE_BYTES = 80;
const std::string CHAT_ELF = std::string(MACHINE_IMAGES_DIR) + "/serial_chat.elf";

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "serial_bench: %s\n", what.c_str());
    std::exit(1);
}

std::string output(const std::string &command)
{
    std::string out;
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        fail("cannot run " + command);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

double number(const std::string &text, const std::string &pattern, const std::string &what)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        fail("no " + what + " in:\n" + text);
    return std::stod(match[1]);
}

struct Flood
{
    double megabytesPerSecond = 0;
    double peakKiB = 0;
};

std::unique_ptr<testsupport::BoardSimProcess> startChat(const std::string &tokens, const std::string &folder, bool paced)
{
    std::vector<std::string> options{"--firmware", CHAT_ELF};
    if (!paced)
        options.insert(options.end(), {"--speed", "max"});
    auto sim = std::make_unique<testsupport::BoardSimProcess>(tokens, folder, options);
    if (!sim->ready())
        fail("BoardSim did not get ready");
    return sim;
}

Flood floodIntoBoardctl(testsupport::TemporaryDirectory &dir, bool paced, unsigned lines)
{
    const std::string tokens = dir.folder("tokens-run");
    auto sim = startChat(tokens, dir.folder("sim-run"), paced);
    const std::string scenario = dir.file("flood.yaml");
    std::ofstream(scenario) << "name: flood\ntimeout: 600s\nsteps:\n  - wait-serial: \"READY\"\n  - send-serial: \"flood "
                            << lines << "\\n\"\n  - wait-serial: {text: \"flood done\", within: 600s}\n";
    const std::string text =
        output("env VELMORA_SIMTOKEN_DIR='" + tokens + "' VELMORA_SIM_PID=" + std::to_string(sim->pid()) +
               " /usr/bin/time -f 'maxrss %M' '" BOARDCTL_PATH "' run '" + scenario + "' 2>&1");
    const double ms = number(text, R"(wait-serial "flood done" within 600s \((\d+) ms\))", "wait step time");
    Flood flood;
    flood.megabytesPerSecond = lines * LINE_BYTES / std::max(ms, 1.0) / 1000.0;
    flood.peakKiB = number(text, R"(maxrss (\d+))", "peak RSS");
    return flood;
}

Flood floodIntoPython(testsupport::TemporaryDirectory &dir, bool paced, unsigned lines)
{
    const std::string tokens = dir.folder("tokens-python");
    auto sim = startChat(tokens, dir.folder("sim-python"), paced);
    const std::string script = dir.file("flood.py");
    std::ofstream(script) << "import resource, sys, time\n"
                             "from boardpanel import Board\n"
                             "with Board.connect(pid=int(sys.argv[1]), timeout=30) as board:\n"
                             "    board.wait_serial('READY', within=30)\n"
                             "    board.write_serial('flood %d\\n' % int(sys.argv[2]))\n"
                             "    start = time.monotonic()\n"
                             "    board.wait_serial('flood done', within=600)\n"
                             "    took = time.monotonic() - start\n"
                             "print('took %.6f' % took)\n"
                             "print('maxrss %d' % resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)\n";
    const std::string text = output("env VELMORA_SIMTOKEN_DIR='" + tokens + "' /usr/bin/python3 '" + script + "' " +
                                    std::to_string(sim->pid()) + " " + std::to_string(lines) + " 2>&1");
    Flood flood;
    flood.megabytesPerSecond = lines * LINE_BYTES / std::max(number(text, R"(took ([0-9.]+))", "time"), 1e-6) / 1e6;
    flood.peakKiB = number(text, R"(maxrss (\d+))", "peak RSS");
    return flood;
}

void reportFloods(const char *where, const std::function<Flood(bool, unsigned)> &run, unsigned lines)
{
    for (const bool paced : {true, false}) {
        const Flood small = run(paced, lines);
        const Flood large = run(paced, lines * 10);
        std::printf("%s %s: %.2f MB/s (%u lines), %.2f MB/s (%u lines); peak RSS %.1f MiB, then %.1f MiB: "
                    "growth %+.1f MiB\n",
                    where, paced ? "paced" : "unpaced", small.megabytesPerSecond, lines, large.megabytesPerSecond,
                    lines * 10, small.peakKiB / 1024, large.peakKiB / 1024, (large.peakKiB - small.peakKiB) / 1024);
        std::fflush(stdout);
    }
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void reaction(testsupport::TemporaryDirectory &dir, int samples)
{
    const std::string tokens = dir.folder("tokens-reaction");
    auto sim = startChat(tokens, dir.folder("sim-reaction"), true);
    ::setenv("VELMORA_SIMTOKEN_DIR", tokens.c_str(), 1);
    std::string error;
    const std::string sior = ctl::extAppsServiceOf(sim->pid(), &error);
    if (sior.empty())
        fail(error);
    ctl::SerialLog log;
    std::unique_ptr<ctl::SerialLink> link = ctl::SerialLink::connect(sior, log, &error);
    if (!link)
        fail(error);
    std::vector<double> reactions;
    for (int i = 0; i < samples; ++i) {
        const std::string answer = "r" + std::to_string(i) + "\r\n";
        const std::uint64_t from = log.end();
        if (!link->write("echo r" + std::to_string(i) + "\n", Clock::now() + 10s, &error))
            fail(error);
        const Clock::time_point taken = Clock::now();
        if (!log.waitFor(answer, from, Clock::now() + 10s)) {
            const std::string trace = sim->trace().text() + "\nstandard error:\n" + sim->process().err().text();
            fail("no answer to echo " + std::to_string(i) + "; the line's last bytes: \"" + log.tail(200) +
                 "\"; BoardSim's last trace:\n" + trace.substr(trace.size() - std::min<std::size_t>(trace.size(), 3000)));
        }
        reactions.push_back(std::chrono::duration<double, std::micro>(Clock::now() - taken).count());
    }
    std::printf("wait-serial reaction (firmware paced): median %.1f us, p99 %.1f us over %d samples "
                "(target: median < 2000 us)\n",
                quantile(reactions, 0.5), quantile(reactions, 0.99), samples);
    link.reset();
    ctl::endSerialSessions();
}

} // namespace

int main(int argc, char **argv)
{
    unsigned lines = 20000;
    int samples = 2000;
    bool reactionOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--lines" && i + 1 < argc)
            lines = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (arg == "--samples" && i + 1 < argc)
            samples = std::atoi(argv[++i]);
        else if (arg == "--only-reaction")
            reactionOnly = true;
        else
            fail("usage: serial_bench [--lines N] [--samples N] [--only-reaction]");
    }
    testsupport::TemporaryDirectory dir("serial-bench");
    if (!reactionOnly) {
        reportFloods("boardctl run", [&](bool paced, unsigned n) { return floodIntoBoardctl(dir, paced, n); }, lines);
        reportFloods("python", [&](bool paced, unsigned n) { return floodIntoPython(dir, paced, n); }, lines);
    }
    reaction(dir, samples);
    return 0;
}
