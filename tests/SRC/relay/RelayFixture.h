// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The peers of every end-to-end test of the bridge: BoardSim without firmware and PinRelay, each
// in a working folder of the test's own temporary directory, sharing a token directory of their
// own. Both are stopped and reaped when the test ends, also after a failed assertion.

#include "tests/common/BoardSimProcess.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace relaytest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::ChildSpec;
using testsupport::StreamLog;
using testsupport::TemporaryDirectory;

// Every wait for something that should happen; the normal case is far quicker.
constexpr auto DEADLINE = 20s;

const char *const OUTPUT_MAILBOX[] = {"HARDWARE.FGPIO_0.DigitalOut", "HARDWARE.FGPIO_1.DigitalOut",
                                      "HARDWARE.FGPIO_2.DigitalOut", "HARDWARE.FGPIO_3.DigitalOut",
                                      "HARDWARE.FGPIO_4.DigitalOut"};

inline const std::string LAST_MAILBOX_CREATED = std::string("created ") + OUTPUT_MAILBOX[4] + " 10";

inline std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// A line of the bridge's standard output.
inline std::string outputLine(int port, std::uint32_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%d:$%08x", port, value);
    return text;
}

// BoardSim's trace line of a value posted into a port's input mailbox.
inline std::string postedLine(int port, std::uint32_t value)
{
    return "posted HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalIn u32:4 u32:" + std::to_string(value);
}

// A BoardSim child with the waits the bridge's tests share.
class BoardSim : public testsupport::BoardSimProcess
{
public:
    using BoardSimProcess::BoardSimProcess;

    // Returns once every trace line that BoardSim wrote before this call has been read.
    bool sync()
    {
        return command("ports") && trace().waitForLine("port gpio in ", DEADLINE).has_value();
    }

    // Waits for the trace line that ends the set-up of the bridge's output mailboxes: port 4's
    // mailbox comes last, also when the session sets them up again after a checkpoint, restore or
    // restart. With a mark, any such line after it counts, whatever came in between.
    bool waitForOutputMailBoxes()
    {
        return trace().waitForExactLine(LAST_MAILBOX_CREATED, DEADLINE);
    }
    bool waitForOutputMailBoxesSince(std::size_t mark)
    {
        return trace().waitForExactLineSince(mark, LAST_MAILBOX_CREATED, DEADLINE);
    }
};

class RelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.valid());
        m_tokens = m_directory.folder("tokens");
    }

    // A ready BoardSim in a working folder of its own.
    BoardSim &startSimulation(const std::vector<std::string> &options = {})
    {
        const std::string folder = m_directory.folder("sim" + std::to_string(m_simulations.size()));
        m_simulations.push_back(std::make_unique<BoardSim>(m_tokens, folder, options));
        EXPECT_TRUE(m_simulations.back()->ready()) << "BoardSim did not get ready";
        return *m_simulations.back();
    }

    ChildProcess &startRelay(const std::map<std::string, std::string> &extraEnvironment = {})
    {
        m_relay = newRelay("relay", extraEnvironment);
        return *m_relay;
    }

    // A bridge besides the one of startRelay, in a working folder of its own.
    std::unique_ptr<ChildProcess> newRelay(const std::string &folderName,
                                           const std::map<std::string, std::string> &extraEnvironment = {})
    {
        const std::string folder = m_directory.folder(folderName);
        ChildSpec::Environment environment{{"VELMORA_SIMTOKEN_DIR", m_tokens}, {"TMPDIR", folder}};
        environment.insert(extraEnvironment.begin(), extraEnvironment.end());
        auto relay = std::make_unique<ChildProcess>(ChildSpec{PINRELAY_PATH, {}, folder, environment});
        EXPECT_TRUE(relay->started());
        return relay;
    }

    // BoardSim and a bridge connected to it with all five output mailboxes created, and the
    // current level of each port (all pins high) relayed, which the board sends to every new
    // output mailbox.
    void startConnected(const std::map<std::string, std::string> &relayEnvironment = {},
                        const std::vector<std::string> &simulationOptions = {})
    {
        BoardSim &simulation = startSimulation(simulationOptions);
        ASSERT_TRUE(simulation.ready());
        startRelay(relayEnvironment);
        ASSERT_TRUE(simulation.waitForOutputMailBoxes()) << dump();
        ASSERT_TRUE(waitForInitialLevels()) << dump();
        m_startMark = relay().out().mark();
        // Past the deliveries of those levels in the trace, too.
        ASSERT_TRUE(simulation.trace().waitForCount("delivered ", 5, DEADLINE)) << dump();
        ASSERT_TRUE(simulation.sync()) << dump();
    }

    // The five "P:$ffffffff" lines of a bridge that has just connected, in any order, each a line of
    // its own (also after the waiting text, when the bridge did not find the simulation at once).
    bool waitForInitialLevels()
    {
        const auto deadline = Clock::now() + DEADLINE;
        for (;;) {
            int found = 0;
            for (int port = 0; port < 5; ++port) {
                const std::string level = std::to_string(port) + ":$ffffffff";
                for (const std::string &line : relay().out().lines())
                    if (line == level) {
                        ++found;
                        break;
                    }
            }
            if (found == 5)
                return true;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    // The bridge's standard output after the initial levels of startConnected.
    std::vector<std::string> relayLines()
    {
        const std::vector<std::string> all = relay().out().lines();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_startMark, all.size())),
                                        all.end());
    }
    std::string relayText()
    {
        std::string text;
        for (const std::string &line : relayLines())
            text += line + "\n";
        return text;
    }

    BoardSim &simulation() { return *m_simulations.front(); }
    ChildProcess &relay() { return *m_relay; }
    std::string relayFolder() const { return m_directory.path() + "/relay"; }

    // Ends the bridge with the terminator and returns all it wrote on standard error but the
    // broker's at-exit warning: only once the stream has ended can nothing more be on its way.
    std::string errorsUntilTheEnd()
    {
        if (!m_relay->sendLine("0:$9999") || !m_relay->waitExit(DEADLINE) || !m_relay->err().waitForEnd(DEADLINE))
            return "(the bridge did not end)";
        const std::string atExit = "Warning: Middleware not shut down!\n";
        std::string text = m_relay->err().text();
        if (text.size() >= atExit.size() && text.compare(text.size() - atExit.size(), atExit.size(), atExit) == 0)
            text.erase(text.size() - atExit.size());
        return text;
    }

    // What both sides wrote, for failure messages.
    std::string dump()
    {
        std::string text;
        for (std::size_t i = 0; i < m_simulations.size(); ++i)
            text += "--- BoardSim " + std::to_string(i) + " trace:\n" + m_simulations[i]->trace().text() +
                    "--- BoardSim " + std::to_string(i) + " stderr:\n" + m_simulations[i]->process().err().text();
        if (m_relay)
            text += "--- PinRelay stdout:\n" + m_relay->out().text() + "\n--- PinRelay stderr:\n" + m_relay->err().text();
        return text;
    }

    // Declared first, so it goes last: the processes below are reaped before it is removed.
    TemporaryDirectory m_directory;
    std::string m_tokens;
    std::vector<std::unique_ptr<BoardSim>> m_simulations;
    std::unique_ptr<ChildProcess> m_relay;
    std::size_t m_startMark = 0; // lines of the bridge's output before what a test looks at
};

} // namespace relaytest
