// SPDX-License-Identifier: GPL-3.0-or-later
// BoardSim on one host and PinRelay on another: two network namespaces made by the test, joined by
// a veth pair with addresses of their own, each broker listening on its host's address
// (ORBendPoint), the token directory a folder both see. Both directions of the relay, then the
// link down for 5 s while values flow: PinRelay must neither hang nor spin, and every port relays
// again both ways within 5 s of the link coming back. Without the right to make namespaces the
// test is skipped, saying so.
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ChildSpec;

constexpr const char *SIM_ADDRESS = "10.77.0.1";
constexpr const char *PANEL_ADDRESS = "10.77.0.2";
constexpr auto OUTAGE = 5s;
constexpr auto RECOVERY = 5s;

struct Command
{
    std::optional<int> exitCode;
    std::string output;
};

// One `ip` command to its end, standard error merged into the output.
Command ip(const std::vector<std::string> &arguments)
{
    ChildProcess child({IP_PROGRAM, arguments});
    child.closeInput();
    Command run;
    run.exitCode = child.waitExit(20s);
    child.out().waitForEnd(5s);
    child.err().waitForEnd(5s);
    run.output = child.out().text() + child.err().text();
    return run;
}

// User and system CPU time of a process so far, in clock ticks.
long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields from the state on: utime and stime are the 12th and 13th of them.
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12)
            utime = std::stol(field);
        if (i == 13)
            stime = std::stol(field);
    }
    return utime + stime;
}

// The last lines of a stream, for failure messages.
std::string tail(const testsupport::StreamLog &log, std::size_t count = 20)
{
    const std::vector<std::string> lines = log.lines();
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

// How the two hosts lose each other for a while.
enum class Outage
{
    PanelLink,     // the panel host's link goes down: its connections fail at once (no route)
    SimulationLink, // the simulation host's link goes down: the panel host's packets go nowhere
    EveryPacket    // both links stay up but every packet is dropped without a word
};

// A neighbour entry to a hardware address nobody has: the peer's veth drops every frame sent
// there, in both directions, with no error to anyone.
constexpr const char *NOWHERE = "02:00:5e:00:53:99";

// Every line PinRelay writes on its standard output: a port's output, or the echo of an input.
bool wellFormedLine(const std::string &line)
{
    std::size_t at = line.rfind("IN:", 0) == 0 ? 3 : 0;
    if (line.size() < at + 4 || line[at] < '0' || line[at] > '4' || line.compare(at + 1, 2, ":$") != 0)
        return false;
    return line.find_first_not_of("0123456789abcdefABCDEF", at + 3) == std::string::npos;
}

class TwoHosts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.valid());
        const std::string id = std::to_string(::getpid());
        m_simHost = "boardsim" + id;
        m_panelHost = "boardpanel" + id;
        m_simLink = "bsim" + id;
        m_panelLink = "bpnl" + id;

        const Command made = ip({"netns", "add", m_simHost});
        if (made.exitCode != 0)
            GTEST_SKIP() << "network namespaces cannot be made here (root or CAP_SYS_ADMIN needed): "
                         << made.output;
        m_namespaces.push_back(m_simHost);
        ASSERT_TRUE(step({"netns", "add", m_panelHost}));
        m_namespaces.push_back(m_panelHost);
        ASSERT_TRUE(step({"link", "add", m_simLink, "type", "veth", "peer", "name", m_panelLink}));
        ASSERT_TRUE(step({"link", "set", m_simLink, "netns", m_simHost}));
        ASSERT_TRUE(step({"link", "set", m_panelLink, "netns", m_panelHost}));
        ASSERT_TRUE(step({"-n", m_simHost, "addr", "add", std::string(SIM_ADDRESS) + "/24", "dev", m_simLink}));
        ASSERT_TRUE(step({"-n", m_panelHost, "addr", "add", std::string(PANEL_ADDRESS) + "/24", "dev", m_panelLink}));
        for (const auto &[host, link] : {std::pair{m_simHost, m_simLink}, std::pair{m_panelHost, m_panelLink}}) {
            ASSERT_TRUE(step({"-n", host, "link", "set", "lo", "up"}));
            ASSERT_TRUE(step({"-n", host, "link", "set", link, "up"}));
        }
    }

    void TearDown() override
    {
        m_relay.reset();
        m_sim.reset();
        // The veth pair goes with its namespaces.
        for (const std::string &name : m_namespaces)
            ip({"netns", "delete", name});
    }

    // One ip command that must work; a failure is reported with what ip said.
    static bool step(const std::vector<std::string> &arguments)
    {
        const Command run = ip(arguments);
        if (run.exitCode == 0)
            return true;
        std::string line = "ip";
        for (const std::string &argument : arguments)
            line += " " + argument;
        ADD_FAILURE() << line << ": " << run.output;
        return false;
    }

    // A program of the build tree on one of the hosts, its broker listening on that host's address.
    std::unique_ptr<ChildProcess> startOn(const std::string &host, const char *address, const std::string &program,
                                          std::vector<std::string> arguments, const std::string &folder,
                                          const ChildSpec::Environment &extra = {})
    {
        arguments.insert(arguments.begin(), {"netns", "exec", host, program});
        ChildSpec::Environment environment{{"VELMORA_SIMTOKEN_DIR", m_scratch.folder("tokens")},
                                           {"ORBendPoint", std::string("giop:tcp:") + address + ":"},
                                           {"TMPDIR", m_scratch.folder(folder)}};
        environment.insert(extra.begin(), extra.end());
        return std::make_unique<ChildProcess>(ChildSpec{IP_PROGRAM, arguments, m_scratch.folder(folder), environment});
    }

    // With a call time-out for PinRelay (ORBclientCallTimeOutPeriod) shorter than the outage, its
    // posts during the outage time out or are refused instead of waiting for the link.
    void relayAcross(Outage outage, std::optional<int> relayCallTimeoutMs = std::nullopt);

    // Takes the two hosts apart, or puts them together again.
    bool breakLink(Outage outage)
    {
        switch (outage) {
        case Outage::PanelLink:
            return step({"-n", m_panelHost, "link", "set", m_panelLink, "down"});
        case Outage::SimulationLink:
            return step({"-n", m_simHost, "link", "set", m_simLink, "down"});
        case Outage::EveryPacket:
            return step({"-n", m_panelHost, "neigh", "replace", SIM_ADDRESS, "lladdr", NOWHERE, "dev", m_panelLink,
                         "nud", "permanent"}) &&
                   step({"-n", m_simHost, "neigh", "replace", PANEL_ADDRESS, "lladdr", NOWHERE, "dev", m_simLink,
                         "nud", "permanent"});
        }
        return false;
    }
    bool mendLink(Outage outage)
    {
        switch (outage) {
        case Outage::PanelLink:
            return step({"-n", m_panelHost, "link", "set", m_panelLink, "up"});
        case Outage::SimulationLink:
            return step({"-n", m_simHost, "link", "set", m_simLink, "up"});
        case Outage::EveryPacket:
            return step({"-n", m_panelHost, "neigh", "del", SIM_ADDRESS, "dev", m_panelLink}) &&
                   step({"-n", m_simHost, "neigh", "del", PANEL_ADDRESS, "dev", m_simLink});
        }
        return false;
    }

    // The token files in the folder both hosts see, by name.
    std::vector<std::string> tokenFiles()
    {
        std::vector<std::string> names;
        if (DIR *folder = ::opendir(m_scratch.folder("tokens").c_str())) {
            while (const struct dirent *entry = ::readdir(folder))
                if (std::string(entry->d_name).rfind("simtoken.", 0) == 0)
                    names.push_back(entry->d_name);
            ::closedir(folder);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TemporaryDirectory m_scratch{"board-twohost"};
    std::string m_simHost, m_panelHost, m_simLink, m_panelLink;
    std::vector<std::string> m_namespaces;
    std::unique_ptr<ChildProcess> m_sim;
    std::unique_ptr<ChildProcess> m_relay;
};

void TwoHosts::relayAcross(Outage outage, std::optional<int> relayCallTimeoutMs)
{
    // The simulation host cannot reach the panel host's loopback and the other way round, so what
    // follows only works through the addresses the brokers were given.
    m_sim = startOn(m_simHost, SIM_ADDRESS, BOARDSIM_PATH, {"--firmware", "none"}, "sim");
    ASSERT_TRUE(m_sim->out().waitForLine("ready ").has_value()) << m_sim->err().text();
    ChildSpec::Environment relayEnvironment;
    if (relayCallTimeoutMs)
        relayEnvironment["ORBclientCallTimeOutPeriod"] = std::to_string(*relayCallTimeoutMs);
    m_relay = startOn(m_panelHost, PANEL_ADDRESS, PINRELAY_PATH, {}, "relay", relayEnvironment);
    ASSERT_TRUE(m_sim->out().waitForLine("created HARDWARE.FGPIO_4.DigitalOut").has_value())
        << "PinRelay did not connect across the link:\n"
        << m_relay->out().text() << m_relay->err().text();
    const std::vector<std::string> tokens = tokenFiles();
    ASSERT_EQ(tokens.size(), 1u);

    // Panel host to simulation host.
    ASSERT_TRUE(m_relay->sendLine("3:$ff"));
    EXPECT_TRUE(m_relay->out().waitForExactLine("IN:3:$ff"));
    EXPECT_TRUE(m_sim->out().waitForLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:255").has_value());
    // Simulation host to panel host.
    ASSERT_TRUE(m_sim->sendLine("out 2 0x12ab"));
    EXPECT_TRUE(m_relay->out().waitForExactLine("2:$000012ab")) << m_relay->out().text();

    const auto hex = [](unsigned int number, int width) {
        std::ostringstream text;
        text << std::hex << std::setfill('0') << std::setw(width) << number;
        return text.str();
    };
    // Values flow both ways while the link is down. Port 4 changes every time and keeps its
    // connection busy; the other outputs change now and then, so that their deliveries need new
    // connections, which fail while the link is down.
    unsigned int value = 0x100;
    const auto flow = [&](std::chrono::steady_clock::duration length) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            ++value;
            m_relay->sendLine("1:$" + hex(value, 0));
            m_sim->sendLine("out 4 " + std::to_string(value));
            if (value % 5 < 4)
                m_sim->sendLine("out " + std::to_string(value % 5) + " " + std::to_string(value));
            std::this_thread::sleep_for(100ms);
        }
    };
    flow(1s);
    const long ticksBefore = cpuTicks(m_relay->pid());
    ASSERT_TRUE(breakLink(outage));
    flow(OUTAGE);
    // The last values of the outage, each made while the link was down.
    const unsigned int lastInput = value;
    const unsigned int lastOutput = value;
    const long ticksDuring = cpuTicks(m_relay->pid()) - ticksBefore;
    EXPECT_EQ(tokenFiles(), tokens) << "the token of a simulation out of reach was deleted";
    ASSERT_TRUE(mendLink(outage));

    EXPECT_FALSE(m_relay->waitExit(0ms).has_value()) << "PinRelay ended during the outage:\n" << m_relay->err().text();
    // A loop that spins while the link is down burns the whole outage; waiting costs next to nothing.
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    EXPECT_LT(ticksDuring, ticksPerSecond) << "PinRelay used " << ticksDuring << " ticks of CPU in "
                                           << OUTAGE.count() << " s of outage";

    // Within RECOVERY of the link coming back, what was made during the outage arrives, and every
    // port relays again each way. A port whose first delivery after the outage needs a new
    // connection that fails at once is tried again by BoardSim for its client grace period, not
    // dropped.
    const auto back = std::chrono::steady_clock::now();
    const auto left = [&] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                            RECOVERY - (std::chrono::steady_clock::now() - back)),
                        0ms);
    };
    EXPECT_TRUE(m_sim->out().waitForLineSince(0, "posted HARDWARE.FGPIO_1.DigitalIn u32:4 u32:" + std::to_string(lastInput),
                                              left()))
        << "an input line made during the outage did not reach the board; relay stderr:\n" << m_relay->err().text()
        << "simulation trace, last lines:\n" << tail(m_sim->out());
    EXPECT_TRUE(m_relay->out().waitForExactLineSince(0, "4:$" + hex(lastOutput, 8), left()))
        << "an output made during the outage did not arrive; relay stderr:\n" << m_relay->err().text()
        << "relay output, last lines:\n" << tail(m_relay->out());

    constexpr int PORTS = 5;
    // Each port's lines may come in any order, so every wait looks from here.
    const std::size_t simFrom = m_sim->out().mark();
    const std::size_t relayFrom = m_relay->out().mark();
    for (int port = 0; port < PORTS; ++port) {
        ASSERT_TRUE(m_relay->sendLine(std::to_string(port) + ":$" + hex(0xa00u + port, 0)));
        ASSERT_TRUE(m_sim->sendLine("out " + std::to_string(port) + " 0x" + hex(0xfee0u + port, 0)));
    }
    for (int port = 0; port < PORTS; ++port) {
        SCOPED_TRACE("port " + std::to_string(port));
        const std::string posted = "posted HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalIn u32:4 u32:" +
                                   std::to_string(0xa00 + port);
        EXPECT_TRUE(m_sim->out().waitForLineSince(simFrom, posted, left()).has_value())
            << "no input relayed within 5 s of the link coming back; relay stderr:\n"
            << m_relay->err().text() << "simulation trace, last lines:\n" << tail(m_sim->out());
        const std::string output = std::to_string(port) + ":$" + hex(0xfee0u + port, 8);
        if (m_relay->out().waitForExactLineSince(relayFrom, output, left()))
            continue;
        // How late, if at all: slow after the outage, or stuck.
        const bool late = m_relay->out().waitForExactLineSince(relayFrom, output, 20s);
        std::string trace;
        for (const std::string &line : m_sim->out().lines())
            if (line.rfind("posted HARDWARE.FGPIO_1", 0) != 0)
                trace += line + "\n";
        ADD_FAILURE() << "output after the outage: " << (late ? "arrived late, after " : "still missing after ")
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - back).count()
                      << " ms; simulation trace without the port 1 posts:\n" << trace << "stderr:\n" << m_sim->err().text()
                      << "relay output, last lines:\n" << tail(m_relay->out());
    }
    for (const std::string &line : m_sim->out().lines())
        EXPECT_EQ(line.rfind("dropped ", 0), std::string::npos) << "BoardSim counted the bridge as gone: " << line;

    ASSERT_TRUE(m_relay->sendLine("0:$9999"));
    EXPECT_EQ(m_relay->waitExit(), 0);
    EXPECT_TRUE(m_sim->sendLine("quit"));
    EXPECT_EQ(m_sim->waitExit(), 0);
    ASSERT_TRUE(m_relay->out().waitForEnd());
    ASSERT_TRUE(m_relay->err().waitForEnd());

    // The bridge stayed with the simulation all along, and not a line was glued to another.
    EXPECT_EQ(m_relay->err().text().find("Simulation lost"), std::string::npos) << m_relay->err().text();
    EXPECT_EQ(m_relay->err().text().find("connecting again"), std::string::npos) << m_relay->err().text();
    for (const std::string &line : m_relay->out().lines())
        EXPECT_TRUE(wellFormedLine(line)) << "not a line of its own: \"" << line << "\"";
    EXPECT_EQ(tokenFiles(), std::vector<std::string>{}) << "BoardSim withdraws its token as it quits";
}

TEST_F(TwoHosts, RelayBothWaysAndAcrossALinkOutage)
{
    relayAcross(Outage::PanelLink);
}

TEST_F(TwoHosts, RelayBothWaysAcrossAnOutageOfTheSimulationsLink)
{
    relayAcross(Outage::SimulationLink);
}

TEST_F(TwoHosts, RelayBothWaysAcrossAnOutageThatDropsEveryPacket)
{
    relayAcross(Outage::EveryPacket);
}

// Input lines made during the outage are refused, or time out without a reply, instead of waiting
// for the link: the latest value still reaches the board once the simulation answers again.
TEST_F(TwoHosts, InputRefusedDuringAnOutageOfThePanelsLinkReachesTheBoardAfterIt)
{
    relayAcross(Outage::PanelLink, 1000);
}

TEST_F(TwoHosts, InputTimedOutDuringAnOutageThatDropsEveryPacketReachesTheBoardAfterIt)
{
    relayAcross(Outage::EveryPacket, 1000);
}

// The firmware's serial line from the panel's host: boardctl's own session with the simulation
// creates its mailbox across the link, and what the firmware sends comes back through it.
TEST_F(TwoHosts, TheSerialLineWorksAcrossTheLink)
{
    m_sim = startOn(m_simHost, SIM_ADDRESS, BOARDSIM_PATH,
                    {"--firmware", std::string(MACHINE_IMAGES_DIR) + "/serial_chat.elf"}, "sim");
    ASSERT_TRUE(m_sim->out().waitForLine("ready ").has_value()) << m_sim->err().text();
    const std::string scenario = m_scratch.file("chat.yaml");
    std::ofstream(scenario) << "name: chat\ntimeout: 60s\nsteps:\n"
                               "  - wait-serial: \"READY\\r\\n\"\n"
                               "  - send-serial: \"echo across the link\\n\"\n"
                               "  - wait-serial: {text: \"across the link\\r\\n\", within: 10s}\n";
    std::unique_ptr<ChildProcess> run = startOn(m_panelHost, PANEL_ADDRESS, BOARDCTL_PATH, {"run", scenario}, "ctl");
    EXPECT_TRUE(run->out().waitForExactLine("1 passed, 0 failed", 60s)) << run->out().text() << run->err().text();
    EXPECT_EQ(run->waitExit(30s), 0);
    EXPECT_TRUE(m_sim->out().waitForLine("created HARDWARE.UART_0.DataOut").has_value());
    EXPECT_TRUE(m_sim->sendLine("quit"));
    EXPECT_EQ(m_sim->waitExit(), 0);
}

} // namespace
