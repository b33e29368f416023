// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line's log as the front ends use it: a wait finds text that spans pieces and only in
// what came after its starting point, wakes on the piece that completes it, and memory stays
// bounded under a flood.

#include "ctl/SerialLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ctl::SerialLog;
using Clock = SerialLog::Clock;

TEST(SerialLog, FindsExactBytesFromAStartingPoint)
{
    struct Case
    {
        std::vector<std::string> pieces;
        std::string text;
        std::uint64_t from;
        std::optional<std::uint64_t> end;
    };
    const std::vector<Case> cases = {
        {{"READY\r\n"}, "READY", 0, 5},
        {{"REA", "DY"}, "READY", 0, 5},                       // across pieces
        {{"line one\r\n", "line two\r\n"}, "one\r\nline", 0, 14}, // across a line break
        {{"READY\r\n"}, "READY", 1, std::nullopt},             // before the starting point
        {{"ok ok"}, "ok", 1, 5},                              // the first one after it
        {{std::string("a\0b", 3)}, std::string("\0b", 2), 0, 3},
        {{"\xff\xfe"}, "\xfe", 0, 2},
        {{"READY"}, "READY\n", 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        SerialLog log;
        for (const std::string &piece : c.pieces)
            log.append(piece, 0, Clock::now());
        EXPECT_EQ(log.find(c.text, c.from), c.end);
        EXPECT_EQ(log.waitFor(c.text, c.from, Clock::now()), c.end);
    }
}

TEST(SerialLog, AWaitReturnsOnThePieceThatCompletesIt)
{
    SerialLog log;
    log.append("noise RE", 0, Clock::now());
    std::thread firmware([&] {
        std::this_thread::sleep_for(50ms);
        log.append("A", 0, Clock::now());
        std::this_thread::sleep_for(50ms);
        log.append("DY and more", 0, Clock::now());
    });
    const Clock::time_point start = Clock::now();
    const std::optional<std::uint64_t> end = log.waitFor("READY", 0, start + 10s);
    const auto took = Clock::now() - start;
    firmware.join();
    EXPECT_EQ(end, 11u);
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 5s);
}

TEST(SerialLog, AWaitEndsAtItsDeadlineOrWhenTold)
{
    SerialLog log;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(log.waitFor("never", 0, start + 100ms));
    EXPECT_GE(Clock::now() - start, 100ms);

    std::atomic<bool> stop{false};
    std::thread quitter([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
        log.wake();
    });
    const Clock::time_point begin = Clock::now();
    EXPECT_FALSE(log.waitFor("never", 0, begin + 30s, [&] { return stop.load(); }));
    EXPECT_LT(Clock::now() - begin, 10s);
    quitter.join();
}

TEST(SerialLog, MemoryStaysBoundedAndPositionsCountEveryByte)
{
    SerialLog log;
    const std::string piece(4096, 'x');
    const int pieces = 5000; // 20 MB
    for (int i = 0; i < pieces; ++i)
        log.append(piece, 0, Clock::now());
    log.append("END", 0, Clock::now());
    const std::uint64_t total = static_cast<std::uint64_t>(pieces) * piece.size() + 3;
    EXPECT_EQ(log.end(), total);
    std::uint64_t start = 0;
    const std::string kept = log.since(0, &start);
    EXPECT_GE(kept.size(), SerialLog::KEEP);
    EXPECT_LE(kept.size(), 2 * SerialLog::KEEP);
    EXPECT_EQ(start + kept.size(), total);
    EXPECT_EQ(log.tail(5), "xxEND");
    EXPECT_EQ(log.find("END", 0), total);
    EXPECT_LE(log.recent(1h).size(), 2 * SerialLog::KEEP);
}

TEST(SerialLog, RecentBytesAndLostCounts)
{
    SerialLog log;
    const Clock::time_point now = Clock::now();
    log.append("old ", 0, now - 10s);
    log.append("newer ", 0, now - 3s);
    log.append("newest", 5, now);
    EXPECT_EQ(log.recent(5s, now), "newer newest");
    EXPECT_EQ(log.recent(1s, now), "newest");
    EXPECT_EQ(log.recent(1h, now), "old newer newest");
    EXPECT_EQ(log.lost(), 5u);
    log.append("", 2, now);
    EXPECT_EQ(log.lost(), 7u);
    EXPECT_EQ(log.end(), 16u);
}

// A firmware that prints a short line every 10 ms for minutes: the last 5 s are still the last 5 s.
TEST(SerialLog, TheLastSecondsStayRightOverManySmallPieces)
{
    SerialLog log;
    const Clock::time_point start = Clock::now() - 1h;
    const int pieces = static_cast<int>(SerialLog::PIECES) * 2;
    for (int i = 0; i < pieces; ++i)
        log.append("tick\n", 0, start + i * 10ms);
    const Clock::time_point now = start + (pieces - 1) * 10ms;
    // 500 pieces in the last 5 s (the one at exactly now - 5 s included).
    EXPECT_EQ(log.recent(5s, now).size(), 501u * 5);
}

} // namespace
