// SPDX-License-Identifier: GPL-3.0-or-later
// ctl::RelayLink against stand-ins for the bridge: `sh -c` scripts that read late or never. The
// bridge does not read its input while it waits for a simulation; none of that may block a front
// end, and the board must get each port's latest level once the bridge reads again.

#include "ctl/RelayLink.h"

#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Enough lines to fill a pipe's 64 KiB many times over.
constexpr int LINES = 100000;

// A stand-in that reads (echoes, as `cat`) only once the file `go` exists.
const char *const READS_WHEN_TOLD = "while [ ! -e \"$0\" ]; do sleep 0.05; done; exec cat";

class RelayLinkTest : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory dir{"ctl-relay"};
    std::string go() const { return dir.file("go"); }
    void tellToRead() const { std::ofstream(go()) << "go\n"; }
    void SetUp() override
    {
        // As in boardctl: a bridge that has gone makes the write fail, not the process end.
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(dir.valid());
    }
};

void ignoreLine(const std::string &, ctl::RelayLink::Clock::time_point) {}

// The lines a stand-in echoed, and whether it ended.
class Echoes
{
public:
    ctl::RelayLink::LineHandler lineHandler()
    {
        return [this](const std::string &line, ctl::RelayLink::Clock::time_point) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }
    bool waitFor(const std::string &line, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const std::string &seen : m_lines)
                if (seen == line)
                    return true;
            return false;
        });
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

std::string portLine(int port, unsigned value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d:$%X", port, value);
    return text;
}

// Sends on a thread of its own, so that a send that blocks fails the test instead of hanging it.
// The values count up on ports 0 and 4 in turn; true when all went out within `deadline`.
bool sendAll(ctl::RelayLink &relay, int count, std::chrono::milliseconds deadline, std::atomic<int> *refused)
{
    std::packaged_task<void()> task([&relay, count, refused] {
        for (int i = 0; i < count; ++i)
            if (!relay.send(portLine(i % 2 ? 4 : 0, static_cast<unsigned>(i))))
                ++*refused;
    });
    std::future<void> done = task.get_future();
    std::thread sender(std::move(task));
    const bool inTime = done.wait_for(deadline) == std::future_status::ready;
    if (!inTime)
        ::kill(relay.pid(), SIGKILL); // ends the write that waits for room
    sender.join();
    return inTime;
}

TEST_F(RelayLinkTest, SendingToABridgeThatDoesNotReadNeverBlocks)
{
    Echoes echoes;
    std::atomic<int> ended{-1};
    ctl::RelayLink relay(echoes.lineHandler(), [&ended](int code) { ended = code; });
    std::string error;
    ASSERT_TRUE(relay.start("/bin/sh", {}, &error, {"-c", "exec sleep 60"})) << error;

    std::atomic<int> refused{0};
    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(sendAll(relay, LINES, 10s, &refused)) << "a send waited for the bridge to read";
    EXPECT_EQ(refused, 0);
    EXPECT_LT(Clock::now() - before, 10s);

    // The bridge never takes the terminator: it is ended after the grace period, and the stop
    // waits for nothing more.
    const Clock::time_point stopping = Clock::now();
    const std::optional<int> code = relay.stop(500ms);
    EXPECT_LT(Clock::now() - stopping, 10s);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGTERM);
    EXPECT_FALSE(relay.send("0:$1"));
}

TEST_F(RelayLinkTest, EachPortsLatestValueArrivesOnceTheBridgeReads)
{
    Echoes echoes;
    ctl::RelayLink relay(echoes.lineHandler(), nullptr);
    std::string error;
    ASSERT_TRUE(relay.start("/bin/sh", {}, &error, {"-c", READS_WHEN_TOLD, go()})) << error;
    std::atomic<int> refused{0};
    ASSERT_TRUE(sendAll(relay, LINES, 10s, &refused));
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(relay.send("7:$0")); // a line of another port, after all of them
    tellToRead();
    const std::string lastOf0 = portLine(0, LINES - 2);
    const std::string lastOf4 = portLine(4, LINES - 1);
    ASSERT_TRUE(echoes.waitFor("7:$0"));
    ASSERT_TRUE(echoes.waitFor(lastOf0));
    ASSERT_TRUE(echoes.waitFor(lastOf4));

    // What the pipe held, then each port's latest value: far fewer lines than were sent, and
    // on each port the values only ever go up.
    const std::vector<std::string> lines = echoes.lines();
    EXPECT_LT(lines.size(), static_cast<std::size_t>(LINES) / 4);
    long previous[5] = {-1, -1, -1, -1, -1};
    for (const std::string &line : lines) {
        if (line == "7:$0")
            continue;
        const int port = line[0] - '0';
        ASSERT_TRUE(port == 0 || port == 4) << line;
        const long value = std::stol(line.substr(3), nullptr, 16);
        EXPECT_GT(value, previous[port]) << line;
        previous[port] = value;
    }
    EXPECT_EQ(lines.back(), "7:$0");
    EXPECT_EQ(relay.stop(), std::optional<int>(0));
}

TEST_F(RelayLinkTest, NothingIsMergedWhileTheBridgeReads)
{
    Echoes echoes;
    ctl::RelayLink relay(echoes.lineHandler(), nullptr);
    std::string error;
    ASSERT_TRUE(relay.start("/bin/cat", {}, &error)) << error;
    // A tap: down and up again at once, as a script's press and release come.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(relay.send("0:$FFFFFF2F"));
        ASSERT_TRUE(relay.send("0:$FFFFFF3F"));
    }
    ASSERT_TRUE(relay.send("done"));
    ASSERT_TRUE(echoes.waitFor("done"));
    const std::vector<std::string> lines = echoes.lines();
    ASSERT_EQ(lines.size(), 1001u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i], i % 2 ? "0:$FFFFFF3F" : "0:$FFFFFF2F") << i;
    EXPECT_EQ(relay.stop(), std::optional<int>(0));
}

TEST_F(RelayLinkTest, LinesThatNameNoPortWaitInOrderUpToABound)
{
    Echoes echoes;
    ctl::RelayLink relay(echoes.lineHandler(), nullptr);
    std::string error;
    ASSERT_TRUE(relay.start("/bin/sh", {}, &error, {"-c", READS_WHEN_TOLD, go()})) << error;
    // Fill the pipe first, so that what follows has to wait.
    std::atomic<int> refused{0};
    ASSERT_TRUE(sendAll(relay, 20000, 10s, &refused));
    int taken = 0;
    for (std::size_t i = 0; i < ctl::RelayLink::MAX_WAITING_LINES + 10; ++i)
        taken += relay.send("note " + std::to_string(i)) ? 1 : 0;
    EXPECT_EQ(taken, static_cast<int>(ctl::RelayLink::MAX_WAITING_LINES));
    tellToRead();
    const std::string last = "note " + std::to_string(ctl::RelayLink::MAX_WAITING_LINES - 1);
    ASSERT_TRUE(echoes.waitFor(last));
    int next = 0;
    for (const std::string &line : echoes.lines()) {
        if (line.rfind("note ", 0) != 0)
            continue;
        EXPECT_EQ(line, "note " + std::to_string(next++));
    }
    EXPECT_EQ(next, taken);
    EXPECT_EQ(relay.stop(), std::optional<int>(0));
}

TEST_F(RelayLinkTest, ABridgeThatEndedRefusesSends)
{
    std::atomic<int> ended{-1};
    ctl::RelayLink relay(ignoreLine, [&ended](int code) { ended = code; });
    std::string error;
    ASSERT_TRUE(relay.start("/bin/sh", {}, &error, {"-c", "exit 4"})) << error;
    const Clock::time_point deadline = Clock::now() + 20s;
    while (ended < 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(ended, 4);
    // The first write may still find the pipe open for a moment; a few more cannot.
    bool refused = false;
    for (int i = 0; i < 10000 && !refused; ++i)
        refused = !relay.send(portLine(0, static_cast<unsigned>(i)));
    EXPECT_TRUE(refused);
    EXPECT_EQ(relay.stop(), std::optional<int>(4));
}

} // namespace
