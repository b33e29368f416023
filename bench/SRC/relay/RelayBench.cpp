// SPDX-License-Identifier: GPL-3.0-or-later
// PinRelay as a whole process, measured where a panel sees it, beside the limit of each path in
// the same run. This program only starts processes, writes their input and reads their output;
// the remote calls of the limit and of the bare client come from driver processes ("--drive"),
// as BoardSim's and PinRelay's calls come from processes of their own.
//
// CPU placement decides much on a machine whose cross-CPU wake-ups are slow: started under
// "taskset -c N" everything shares one CPU; adding "--callers-cpu M" moves BoardSim and the
// limit's driver to CPU M, so every call crosses CPUs, on both sides alike.
//
//   output  the limit: a minimal MessageHandler servant in a process of its own ("--serve-limit")
//           that writes one line with one formatted print and a flush per "handleRawMessage",
//           called twoway by the driver as fast as it can; against BoardSim's "burst 1 N" into
//           PinRelay. Lines are counted where each process's standard output is read.
//   input   "1:$x" items (one per line, or K per line) through PinRelay into BoardSim, against the driver posting the same
//           values into the same mailbox with the same two calls per value (probe, then post).
//           Both are timed to BoardSim's trace line of the last post.
//   latency single deliveries ("burst 1 1"): BoardSim's own duration of the delivery call, which
//           ends after the line was written and flushed, and the time from the console command
//           to the line read from PinRelay's pipe; beside them one call of the driver to the limit.
//   memory  PinRelay's resident set after the first 1,000 relayed messages and after 1,000,000.
//
// Usage: pinrelay_bench [--rounds R] [--chunks C] [--count N] [--inputs N] [--samples N] [--rss-messages N] [--callers-cpu C]
//                       [--items-per-line K] [--input-only 1]

#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include "discovery/Middleware.h"
#include "discovery/NameService.h"
#include "discovery/SimulationList.h"
#include "extapps/Message.h"

#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"
#include "vlmExtAppsPhysicalLayer.hh"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

using namespace testsupport;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto DEADLINE = 60s;
const char *const OUTPUT_MAILBOX_4 = "HARDWARE.FGPIO_4.DigitalOut";
const char *const INPUT_MAILBOX_1 = "HARDWARE.FGPIO_1.DigitalIn";

// Unwinds to main, so every child is stopped on the way.
[[noreturn]] void fail(const std::string &text)
{
    throw std::runtime_error(text);
}

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

std::string portMessageRaw(unsigned int value)
{
    vlmExtApps::Message message;
    message << 4u << value;
    return message.toRaw();
}

// ---- the limit's servant, run as "pinrelay_bench --serve-limit" -------------------------------

class LimitServant : public POA_vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler
{
public:
    void clearErrorCode() override {}
    // Runs on a broker thread; the calls of one connection come one after another.
    void handleRawMessage(const char *, CORBA::Long &errorCode) override
    {
        std::printf("1:$%08x\n", m_lines++);
        std::fflush(stdout);
        errorCode = 0;
    }

private:
    unsigned m_lines = 0;
};

// Prints its reference as the first line, then serves until its input ends.
int serveLimit()
{
    nVelmora::startMiddleware();
    LimitServant *servant = new LimitServant;
    nVelmora::activateServant(servant);
    CORBA::Object_var reference = servant->_this();
    std::printf("%s\n", nVelmora::objectToString(reference.in()).c_str());
    std::fflush(stdout);
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    nVelmora::deactivateServant(servant);
    servant->_remove_ref();
    nVelmora::stopMiddleware();
    return 0;
}

// ---- the callers of the limit and of the bare client, run as "pinrelay_bench --drive SIOR" ---

// Like BoardSim's burst: times its own calls and answers each command with "done SECONDS".
//   call N        N twoway calls of "handleRawMessage" on the limit servant named by SIOR
//   post BASE N   N values BASE... into port 1's input mailbox of the simulation in the token
//                 directory, each a probe ("_non_existent") and a post, as the bridge does them
int drive(const std::string &limitSior)
{
    nVelmora::startMiddleware();
    CORBA::Object_var limitObject = nVelmora::stringToObject(limitSior);
    vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler_var limit =
        vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler::_narrow(limitObject.in());
    vlmExtAppsPhysicalLayer::MailBox_var mailBox;
    {
        nVelmora::SimulationList list(1, 0);
        HVNameServiceTransportLayer::NameService *nameService = list.count() > 0 ? list.getNameService(0) : nullptr;
        CORBA::Object_var object = nVelmora::stringToObject(nameService ? nameService->getSIOR("vlmExtApps") : "");
        vlmExtAppsPhysicalLayer::ExtApps_var extApps = vlmExtAppsPhysicalLayer::ExtApps::_narrow(object.in());
        CORBA::ULong errorCode = 0;
        if (!CORBA::is_nil(extApps.in()))
            mailBox = extApps->getMailBoxSIOR(INPUT_MAILBOX_1, errorCode);
    }
    if (CORBA::is_nil(limit.in()) || CORBA::is_nil(mailBox.in())) {
        std::printf("error the limit servant or the input mailbox cannot be reached\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    char command[64];
    while (std::fgets(command, sizeof command, stdin)) {
        unsigned base = 0, count = 0;
        const Clock::time_point start = Clock::now();
        if (std::sscanf(command, "call %u", &count) == 1) {
            CORBA::Long errorCode = 0;
            for (unsigned i = 0; i < count; ++i) {
                const std::string raw = portMessageRaw(i);
                limit->handleRawMessage(raw.c_str(), errorCode);
            }
        } else if (std::sscanf(command, "post %u %u", &base, &count) == 2) {
            CORBA::ULong errorCode = 0;
            for (unsigned i = 0; i < count; ++i) {
                const std::string raw = portMessageRaw(base + i);
                if (mailBox->_non_existent())
                    break;
                mailBox->postMessage(raw.c_str(), errorCode);
            }
        } else {
            std::printf("error %s", command);
            std::fflush(stdout);
            continue;
        }
        std::printf("done %.9f\n", seconds(Clock::now() - start));
        std::fflush(stdout);
    }
    limit = vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler::_nil();
    mailBox = vlmExtAppsPhysicalLayer::MailBox::_nil();
    nVelmora::stopMiddleware();
    return 0;
}

// ---- counting a flood of lines ----------------------------------------------------------------

// Counts the lines arriving on a pipe as fast as they come; a caller arms a target count and
// waits for the moment the reader saw it. It reads its own copy of the descriptor until the
// writer is gone, so it must go after the process that writes.
class LineCounter
{
public:
    explicit LineCounter(int fd) : m_fd(::dup(fd)), m_reader([this] { readLines(); }) {}
    ~LineCounter()
    {
        m_reader.join();
        ::close(m_fd);
    }
    LineCounter(const LineCounter &) = delete;
    LineCounter &operator=(const LineCounter &) = delete;

    std::uint64_t count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // `more` lines from now on.
    void arm(std::uint64_t more)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_target = m_count + more;
        m_reachedAt.reset();
        if (m_count >= m_target)
            m_reachedAt = Clock::now();
    }
    // Batched, the reader takes what has come once a millisecond instead of waking for every
    // line: for lines that only need draining, such as the echo of input lines.
    void setBatched(bool batched) { m_batched = batched; }

    // When the armed count was read; nullopt if it was not within the timeout.
    std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout = DEADLINE)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_reachedAt.has_value() || m_ended; });
        return m_reachedAt;
    }

private:
    void readLines()
    {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            std::uint64_t lines = 0;
            const char *p = buffer.data();
            const char *end = p + got;
            while ((p = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
                ++lines;
                ++p;
            }
            if (lines == 0)
                continue;
            const Clock::time_point now = Clock::now();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_count += lines;
                if (!m_reachedAt && m_count >= m_target) {
                    m_reachedAt = now;
                    m_changed.notify_all();
                }
            }
            if (m_batched)
                std::this_thread::sleep_for(1ms);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    int m_fd;
    mutable std::mutex m_mutex;        // guards the members below
    std::condition_variable m_changed; // the target was reached or the pipe ended
    std::uint64_t m_count = 0;
    std::uint64_t m_target = UINT64_MAX;
    std::optional<Clock::time_point> m_reachedAt;
    bool m_ended = false;
    std::atomic<bool> m_batched{false};
    std::thread m_reader; // last: starts once everything above exists
};

// One line from a pipe, byte by byte, so nothing after it is taken from the next reader.
std::string readFirstLine(int fd, std::chrono::milliseconds timeout)
{
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        char c;
        if (::read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return std::string();
}

std::size_t residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            std::size_t kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

// ---- the processes ----------------------------------------------------------------------------

struct Options
{
    int rounds = 5;
    unsigned chunks = 10;         // per round, the sides taking turns
    unsigned count = 2000;        // output lines per chunk
    unsigned inputs = 1000;       // input values per chunk
    unsigned samples = 1000;      // single deliveries for the latency
    unsigned rssMessages = 1000000;
    int callersCpu = -1; // BoardSim and the driver on this CPU, everything else where it was started
    unsigned itemsPerLine = 1; // input items PinRelay gets on one line, separated by blanks
    bool inputOnly = false;    // only the input figures
};

// This program's own path, for starting it again in another role.
std::string selfPath()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        fail("cannot find this program's path");
    return std::string(path, static_cast<std::size_t>(length));
}

// The launch, started through taskset on the given CPU unless it is negative.
ChildSpec onCpu(ChildSpec launch, int cpu)
{
    if (cpu < 0)
        return launch;
    std::vector<std::string> arguments{"-c", std::to_string(cpu), launch.program};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    launch.program = "/usr/bin/taskset";
    launch.arguments = arguments;
    return launch;
}

class Bench
{
public:
    explicit Bench(const Options &options) : m_options(options)
    {
        if (!m_directory.valid())
            fail("no temporary folder");
        m_tokens = m_directory.folder("tokens");
        ::setenv("VELMORA_SIMTOKEN_DIR", m_tokens.c_str(), 1);

        // Children first: their launch must not copy a running broker.
        m_limit = std::make_unique<ChildProcess>(
            ChildSpec{selfPath(), {"--serve-limit"}, m_directory.folder("limit"), {}, false});
        m_limitSior = readFirstLine(m_limit->outputFd(), DEADLINE);
        if (m_limitSior.empty())
            fail("the limit servant did not start: " + m_limit->err().text());
        m_limitLines = std::make_unique<LineCounter>(m_limit->outputFd());

        const std::string simFolder = m_directory.folder("sim");
        m_sim = std::make_unique<ChildProcess>(onCpu(ChildSpec{BOARDSIM_PATH,
                                                               {"--firmware", "none"},
                                                               simFolder,
                                                               {{"VELMORA_SIMTOKEN_DIR", m_tokens}, {"TMPDIR", simFolder}}},
                                                     m_options.callersCpu));
        if (!m_sim->out().waitForLine("ready ", DEADLINE))
            fail("BoardSim did not get ready: " + m_sim->err().text());
        startRelay();

        // The callers run in processes of their own: the limit's caller where BoardSim runs, the
        // bare client where PinRelay runs, so that each pair is placed alike.
        m_limitDriver = startDriver("limit-driver", m_options.callersCpu);
        m_postDriver = startDriver("post-driver", -1);
    }

    ~Bench()
    {
        stopRelay();
        if (m_sim) {
            m_sim->sendLine("quit");
            m_sim->waitExit(10s);
        }
        for (ChildProcess *driver : {m_limitDriver.get(), m_postDriver.get()}) {
            if (driver) {
                driver->closeInput();
                driver->waitExit(10s);
            }
        }
        if (m_limit) {
            m_limit->closeInput();
            if (!m_limit->waitExit(10s))
                m_limit->kill(SIGKILL);
            m_limitLines.reset();
        }
    }

    void run()
    {
        std::printf("machine: %u hardware threads, load average %s\n", std::thread::hardware_concurrency(),
                    loadAverage().c_str());
        if (m_options.inputOnly) {
            input(false);
            input(true);
            return;
        }
        if (m_options.rssMessages > 0)
            memory();
        output();
        input(false);
        input(true);
        latency();
    }

private:
    std::unique_ptr<ChildProcess> startDriver(const std::string &name, int cpu)
    {
        auto driver = std::make_unique<ChildProcess>(onCpu(
            ChildSpec{selfPath(), {"--drive", m_limitSior}, m_directory.folder(name), {{"VELMORA_SIMTOKEN_DIR", m_tokens}}},
            cpu));
        if (!driver->out().waitForLine("ready", DEADLINE))
            fail("the driver did not start: " + driver->out().text() + driver->err().text());
        return driver;
    }

    void startRelay()
    {
        const std::string folder = m_directory.folder("relay");
        const std::size_t mark = m_sim->out().mark();
        m_relay = std::make_unique<ChildProcess>(
            ChildSpec{PINRELAY_PATH, {}, folder, {{"VELMORA_SIMTOKEN_DIR", m_tokens}, {"TMPDIR", folder}}, false});
        m_relayLines = std::make_unique<LineCounter>(m_relay->outputFd());
        if (!m_sim->out().waitForExactLineSince(mark, std::string("created ") + OUTPUT_MAILBOX_4 + " 10", DEADLINE))
            fail("PinRelay did not connect: " + m_relay->err().text());
        // Once its first post arrived, the bridge is in its line loop. The board's five current
        // levels come first, some perhaps counted already.
        m_relayLines->arm(6 - m_relayLines->count());
        m_relay->sendLine("1:$0");
        if (!m_sim->out().waitForExactLine(std::string("posted ") + INPUT_MAILBOX_1 + " u32:4 u32:0", DEADLINE) ||
            !m_relayLines->wait())
            fail("PinRelay does not relay input");
    }

    void stopRelay()
    {
        if (!m_relay)
            return;
        m_relay->sendLine("0:$9999");
        if (!m_relay->waitExit(10s))
            m_relay->kill(SIGKILL);
        m_relayLines.reset();
        m_relay.reset();
    }

    static std::string loadAverage()
    {
        std::ifstream file("/proc/loadavg");
        std::string one, five, fifteen;
        file >> one >> five >> fifteen;
        return one + " " + five + " " + fifteen;
    }

    // Waits for BoardSim's "burst PORT COUNT SECONDS" line and gives SECONDS.
    double burstSeconds(unsigned count)
    {
        const std::optional<std::string> line = m_sim->out().waitForLine("burst 1 " + std::to_string(count) + " ", DEADLINE);
        if (!line)
            fail("no burst line from BoardSim");
        return std::atof(line->c_str() + line->rfind(' ') + 1);
    }

    // ---- memory ----

    void memory()
    {
        std::printf("\n## memory: PinRelay's resident set while relaying %u messages (burst 1)\n\n", m_options.rssMessages);
        std::printf("| relayed | VmRSS KiB | lines/s of the last step |\n|---|---|---|\n");
        const unsigned first = 1000;
        double rate = first / relayBurst(first);
        const std::size_t base = residentKiB(m_relay->pid());
        std::printf("| %u | %zu | %.0f |\n", first, base, rate);
        unsigned relayed = first;
        const unsigned chunk = 100000;
        std::size_t last = base;
        while (relayed < m_options.rssMessages) {
            const unsigned next = std::min((relayed / chunk + 1) * chunk, m_options.rssMessages);
            rate = (next - relayed) / relayBurst(next - relayed);
            relayed = next;
            last = residentKiB(m_relay->pid());
            std::printf("| %u | %zu | %.0f |\n", relayed, last, rate);
            std::fflush(stdout);
        }
        std::printf("\nVmRSS after %u minus after %u: %+lld KiB (target: within 2048 KiB)\n", relayed, first,
                    static_cast<long long>(last) - static_cast<long long>(base));
    }

    // Seconds from the command to the reader's count of the last line.
    double relayBurst(unsigned count)
    {
        m_relayLines->arm(count);
        const Clock::time_point start = Clock::now();
        m_sim->sendLine("burst 1 " + std::to_string(count));
        const std::optional<Clock::time_point> end = m_relayLines->wait(600s);
        if (!end)
            fail("PinRelay did not relay the burst");
        burstSeconds(count);
        return seconds(*end - start);
    }

    // ---- output ----

    // Rounds of chunks, the two sides taking turns chunk by chunk, so that the load of the shared
    // machine, which drifts over seconds, weighs on both alike. A side's rate is its lines over
    // its summed time; the round's ratio is the quotient of the two rates.
    void output()
    {
        std::printf("\n## output: lines per second read from the process's standard output "
                    "(rounds of %u chunks of %u lines per side)\n\n",
                    m_options.chunks, m_options.count);
        std::printf("| round | limit lines/s | PinRelay lines/s | BoardSim's burst calls/s | PinRelay/limit |\n");
        std::printf("|---|---|---|---|---|\n");
        std::vector<double> limitRates, relayRates, burstRates, ratios;
        for (int round = 1; round <= m_options.rounds; ++round) {
            double limitTime = 0, relayTime = 0, burstTime = 0;
            for (unsigned chunk = 0; chunk < m_options.chunks; ++chunk) {
                if (chunk % 2 == 0) {
                    limitTime += limitSeconds(m_options.count);
                    relayTime += relaySeconds(m_options.count, burstTime);
                } else {
                    relayTime += relaySeconds(m_options.count, burstTime);
                    limitTime += limitSeconds(m_options.count);
                }
            }
            const double lines = double(m_options.count) * m_options.chunks;
            limitRates.push_back(lines / limitTime);
            relayRates.push_back(lines / relayTime);
            burstRates.push_back(lines / burstTime);
            ratios.push_back(limitTime / relayTime);
            std::printf("| %d | %.0f | %.0f | %.0f | %.3f |\n", round, limitRates.back(), relayRates.back(),
                        burstRates.back(), ratios.back());
            std::fflush(stdout);
        }
        std::printf("| median | %.0f | %.0f | %.0f | %.3f |\n", median(limitRates), median(relayRates),
                    median(burstRates), median(ratios));
        std::printf("\nPinRelay at %.1f%% of the limit (median of the rounds' ratios; target >= 90%%)\n",
                    100 * median(ratios));
    }

    // Sends a command to the driver and gives its own time for it.
    double driverSeconds(const std::string &command)
    {
        m_limitDriver->sendLine(command);
        const std::optional<std::string> done = m_limitDriver->out().waitForLine("done ", DEADLINE);
        if (!done)
            fail("the driver did not finish \"" + command + "\": " + m_limitDriver->err().text());
        return std::atof(done->c_str() + 5);
    }

    // From the command to the reader's count of the last line.
    double limitSeconds(unsigned count)
    {
        m_limitLines->arm(count);
        const Clock::time_point start = Clock::now();
        m_limitDriver->sendLine("call " + std::to_string(count));
        const std::optional<Clock::time_point> end = m_limitLines->wait();
        if (!end || !m_limitDriver->out().waitForLine("done ", DEADLINE))
            fail("the limit servant's lines did not arrive");
        return seconds(*end - start);
    }

    // From the console command to the reader's count of the last line; BoardSim's own time for
    // its calls is added to burstTime.
    double relaySeconds(unsigned count, double &burstTime)
    {
        m_relayLines->arm(count);
        const Clock::time_point start = Clock::now();
        m_sim->sendLine("burst 1 " + std::to_string(count));
        const std::optional<Clock::time_point> end = m_relayLines->wait();
        if (!end)
            fail("PinRelay's lines did not arrive");
        burstTime += burstSeconds(count);
        return seconds(*end - start);
    }

    // ---- input ----

    // As for output: chunks taking turns, rates over summed times. The bridge's echo lines are
    // read as they come, or drained once a millisecond.
    void input(bool batchedEcho)
    {
        std::printf("\n## input: port 1 values per second into BoardSim, timed to the trace line of the last post "
                    "(rounds of %u chunks of %u values per side; %u item%s per PinRelay input line; PinRelay's "
                    "echo %s)\n\n",
                    m_options.chunks, m_options.inputs, m_options.itemsPerLine, m_options.itemsPerLine == 1 ? "" : "s",
                    batchedEcho ? "drained once a millisecond" : "read line by line as it comes");
        m_relayLines->setBatched(batchedEcho);
        std::printf("| round | bare probe+post client values/s | PinRelay lines/s | PinRelay/bare |\n|---|---|---|---|\n");
        std::vector<double> bareRates, relayRates, ratios;
        for (int round = 1; round <= m_options.rounds; ++round) {
            double bareTime = 0, relayTime = 0;
            for (unsigned chunk = 0; chunk < m_options.chunks; ++chunk) {
                if (chunk % 2 == 0) {
                    bareTime += bareInputSeconds(m_options.inputs);
                    relayTime += relayInputSeconds(m_options.inputs);
                } else {
                    relayTime += relayInputSeconds(m_options.inputs);
                    bareTime += bareInputSeconds(m_options.inputs);
                }
            }
            const double values = double(m_options.inputs) * m_options.chunks;
            bareRates.push_back(values / bareTime);
            relayRates.push_back(values / relayTime);
            ratios.push_back(bareTime / relayTime);
            std::printf("| %d | %.0f | %.0f | %.3f |\n", round, bareRates.back(), relayRates.back(), ratios.back());
            std::fflush(stdout);
        }
        std::printf("| median | %.0f | %.0f | %.3f |\n", median(bareRates), median(relayRates), median(ratios));
        std::printf("\nPinRelay at %.1f%% of the bare client (median of the rounds' ratios; target >= 90%%)\n",
                    100 * median(ratios));
        m_relayLines->setBatched(false);
    }

    std::string lastPostedLine(unsigned value) const
    {
        return std::string("posted ") + INPUT_MAILBOX_1 + " u32:4 u32:" + std::to_string(value);
    }

    double bareInputSeconds(unsigned count)
    {
        const unsigned base = m_nextValue;
        m_nextValue += count;
        const Clock::time_point start = Clock::now();
        m_postDriver->sendLine("post " + std::to_string(base) + " " + std::to_string(count));
        const bool arrived = m_sim->out().waitForExactLine(lastPostedLine(base + count - 1), DEADLINE);
        const Clock::time_point end = Clock::now();
        if (!arrived || !m_postDriver->out().waitForLine("done ", DEADLINE))
            fail("the bare client's posts did not arrive");
        return seconds(end - start);
    }

    double relayInputSeconds(unsigned count)
    {
        const unsigned base = m_nextValue;
        m_nextValue += count;
        std::string lines;
        char line[32];
        for (unsigned i = 0; i < count; ++i) {
            const bool lineEnds = (i + 1) % m_options.itemsPerLine == 0 || i + 1 == count;
            std::snprintf(line, sizeof line, "1:$%x%c", base + i, lineEnds ? '\n' : ' ');
            lines += line;
        }
        m_relayLines->arm(count);
        const Clock::time_point start = Clock::now();
        // The pipe holds less than a round: a writer of its own keeps it full.
        std::thread writer([&] { m_relay->send(lines); });
        const bool arrived = m_sim->out().waitForExactLine(lastPostedLine(base + count - 1), DEADLINE);
        const Clock::time_point end = Clock::now();
        writer.join();
        if (!arrived || !m_relayLines->wait())
            fail("PinRelay's posts did not arrive");
        return seconds(end - start);
    }

    // ---- latency ----

    void latency()
    {
        std::printf("\n## latency of single deliveries (%u samples, microseconds)\n\n", m_options.samples);
        std::vector<double> deliveryCall, consoleToLine, limitCall, limitCommandToLine;
        for (unsigned i = 0; i < m_options.samples; ++i) {
            m_relayLines->arm(1);
            const Clock::time_point start = Clock::now();
            m_sim->sendLine("burst 1 1");
            const std::optional<Clock::time_point> line = m_relayLines->wait();
            if (!line)
                fail("no line for a single delivery");
            consoleToLine.push_back(1e6 * seconds(*line - start));
            deliveryCall.push_back(1e6 * burstSeconds(1));

            m_limitLines->arm(1);
            const Clock::time_point commandStart = Clock::now();
            limitCall.push_back(1e6 * driverSeconds("call 1"));
            const std::optional<Clock::time_point> limitLine = m_limitLines->wait();
            if (!limitLine)
                fail("no line from the limit servant");
            limitCommandToLine.push_back(1e6 * seconds(*limitLine - commandStart));
        }
        std::printf("| measure | median | p90 | p99 |\n|---|---|---|---|\n");
        const auto row = [](const char *name, const std::vector<double> &values) {
            std::printf("| %s | %.1f | %.1f | %.1f |\n", name, median(values), percentile(values, 0.9),
                        percentile(values, 0.99));
        };
        row("PinRelay: BoardSim's delivery call, start to reply (line written and flushed within)", deliveryCall);
        row("PinRelay: console command to the line read from the pipe", consoleToLine);
        row("limit: the driver's call, start to reply", limitCall);
        row("limit: driver command to the line read from the pipe", limitCommandToLine);
        std::printf("\nmedian delivery call into PinRelay: %.1f us (target: under 100 us)\n", median(deliveryCall));
    }

    Options m_options;
    TemporaryDirectory m_directory{"pinrelay-bench"};
    std::string m_tokens;
    // Before the processes: a counter ends only once its writer is gone.
    std::unique_ptr<LineCounter> m_limitLines;
    std::unique_ptr<LineCounter> m_relayLines;
    std::unique_ptr<ChildProcess> m_limit;
    std::string m_limitSior;
    std::unique_ptr<ChildProcess> m_sim;
    std::unique_ptr<ChildProcess> m_relay;
    std::unique_ptr<ChildProcess> m_limitDriver;
    std::unique_ptr<ChildProcess> m_postDriver;
    unsigned m_nextValue = 1;
};

bool parseOptions(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value < 0)
            return false;
        if (name == "--rounds" && value > 0)
            options.rounds = static_cast<int>(value);
        else if (name == "--chunks" && value > 0)
            options.chunks = static_cast<unsigned>(value);
        else if (name == "--count" && value > 0)
            options.count = static_cast<unsigned>(value);
        else if (name == "--inputs" && value > 0)
            options.inputs = static_cast<unsigned>(value);
        else if (name == "--samples")
            options.samples = static_cast<unsigned>(value);
        else if (name == "--rss-messages")
            options.rssMessages = static_cast<unsigned>(value);
        else if (name == "--callers-cpu")
            options.callersCpu = static_cast<int>(value);
        else if (name == "--items-per-line" && value > 0)
            options.itemsPerLine = static_cast<unsigned>(value);
        else if (name == "--input-only")
            options.inputOnly = value != 0;
        else
            return false;
    }
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::string(argv[1]) == "--serve-limit")
        return serveLimit();
    if (argc == 3 && std::string(argv[1]) == "--drive")
        return drive(argv[2]);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: pinrelay_bench [--rounds R] [--chunks C] [--count N] [--inputs N] [--samples N] [--rss-messages N] [--callers-cpu C] [--items-per-line K] [--input-only 1]\n");
        return 2;
    }
    try {
        Bench bench(options);
        bench.run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    }
    return 0;
}
