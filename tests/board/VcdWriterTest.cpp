// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/VcdWriter.h"

#include "tests/board/VcdText.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace vcdtest;
using board::Direction;
using Clock = board::VcdWriter::Clock;

// Opens the file anew on each call, so a caller that polls sees what was added since. A file that
// cannot be opened gives an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Opens a fresh trace for each test. The order of the members matters: path is built from dir, and
// writer, declared last, is destroyed before the directory object.
class VcdWriterTest : public ::testing::Test
{
protected:
    testsupport::TemporaryDirectory dir{"vcd-test"};
    std::string path = dir.file("trace.vcd");
    Clock::time_point start = Clock::now();
    board::VcdWriter writer;

    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        std::string error;
        // Passing start makes it time zero of the trace, so that at(10) is written as time 10. A
        // failed assertion here keeps the test body from running.
        ASSERT_TRUE(writer.open(path, &error, start)) << error;
    }
    Clock::time_point at(int microseconds) const { return start + std::chrono::microseconds(microseconds); }
};

// Nothing is recorded, so the file holds the header and the initial values at most. The parser
// skips values inside $dumpvars, hence no changes are expected.
TEST_F(VcdWriterTest, HeaderDeclaresEverySignalWithItsWidth)
{
    ASSERT_TRUE(writer.close());
    const Vcd vcd = parseVcd(readFile(path));
    EXPECT_EQ(vcd.timescale, "1us");
    const std::map<std::string, int> expected = {
        {"fgpio0_out", 32}, {"fgpio1_out", 32}, {"fgpio2_out", 32}, {"fgpio3_out", 32}, {"fgpio4_out", 32},
        {"fgpio0_in", 32},  {"fgpio1_in", 32},  {"fgpio2_in", 32},  {"fgpio3_in", 32},  {"fgpio4_in", 32},
        {"led", 1},         {"digit_left", 8},  {"digit_right", 8}, {"tact1", 1},       {"tact2", 1},
        {"tact3", 1},       {"tact4", 1},       {"dip", 8}};
    EXPECT_EQ(vcd.widths, expected);
    EXPECT_TRUE(vcd.changes.empty());
}

// Board signals are derived from port bits that are active low. 0xFFFBFFFF has bit 18 clear, which
// gives led 1. The low byte 0xC0 inverts to 0x3F, the 111111 of digit_left, and 0x7F on input port
// 4 inverts to 0x80, the dip value 10000000.
TEST_F(VcdWriterTest, PortLinesBecomeChangesOfPortsAndBoardSignals)
{
    writer.record(1, Direction::Out, 0xFFFBFFFFu, at(10));  // LED lit
    writer.record(2, Direction::Out, 0xFFFFFFC0u, at(20));  // left digit 0
    writer.record(2, Direction::Out, 0xFFFFFFC0u, at(25));  // same again: nothing
    // "IN:" marks an input; a line without it, as the next one, is an output of the port.
    EXPECT_TRUE(writer.recordLine("IN:0:$ffffff2f", at(30))); // "1" pressed
    EXPECT_TRUE(writer.recordLine("4:$0000007f", at(40)));
    EXPECT_TRUE(writer.recordLine("IN:4:$ffffff7f", at(40))); // DIP 1 on, same time
    // The signals cover ports 0 to 4, so port 7 is refused and leaves no change at time 50.
    EXPECT_FALSE(writer.recordLine("IN:7:$1", at(50)));
    // Time 5 lies before the last written 40, so the change is stamped 40: times in the file must
    // not run backwards.
    writer.record(1, Direction::Out, 0xFFFFFFFFu, at(5)); // late clock: kept in order
    writer.record(3, Direction::Out, 0x00000000u, at(60));  // zero vector: still one digit
    writer.record(2, Direction::Out, 0xFFFFFFFFu, at(60));  // left digit dark: zero again
    ASSERT_TRUE(writer.close());

    // The comparison includes the order: a port comes before the signals derived from it. The
    // first input on port 0 also yields tact2 to tact4, whose 0 is their first known value.
    const std::vector<Change> expected = {
        {10, "fgpio1_out", bits(0xFFFBFFFFu)}, {10, "led", "1"},
        {20, "fgpio2_out", bits(0xFFFFFFC0u)}, {20, "digit_left", "111111"},
        {30, "fgpio0_in", bits(0xFFFFFF2Fu)},  {30, "tact1", "1"}, {30, "tact2", "0"}, {30, "tact3", "0"}, {30, "tact4", "0"},
        {40, "fgpio4_out", "1111111"},
        {40, "fgpio4_in", bits(0xFFFFFF7Fu)},  {40, "dip", "10000000"},
        {40, "fgpio1_out", bits(0xFFFFFFFFu)}, {40, "led", "0"},
        {60, "fgpio3_out", "0"},               {60, "digit_right", "11111111"},
        {60, "fgpio2_out", bits(0xFFFFFFFFu)}, {60, "digit_left", "0"},
    };
    EXPECT_EQ(parseVcd(readFile(path)).changes, expected);
}

TEST_F(VcdWriterTest, ChangesReachTheFileWhileTheRecordingGoesOn)
{
    // One record makes two changes, the port and digit_right. The low byte 0xB0 inverts to 0x4F,
    // which is 1001111.
    writer.record(3, Direction::Out, 0xFFFFFFB0u, Clock::now());
    // No close: what a killed recording leaves must already hold the change.
    const auto deadline = Clock::now() + 20s;
    std::vector<Change> changes;
    // The file is read while it is being written. The parser drops an unfinished last line, and a
    // read that finds fewer than two changes is simply repeated until the deadline.
    while (Clock::now() < deadline) {
        changes = parseVcd(readFile(path)).changes;
        if (changes.size() == 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // Must be an assertion that stops the test, as the next lines index the second change.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].signal, "digit_right");
    EXPECT_EQ(changes[1].value, "1001111");
}

TEST_F(VcdWriterTest, FstToolsReadTheTraceBack)
{
    if (std::system("command -v vcd2fst >/dev/null && command -v fst2vcd >/dev/null") != 0)
        GTEST_SKIP() << "vcd2fst/fst2vcd (gtkwave) not installed";
    for (int i = 0; i < 300; ++i) {
        // The value differs from the one before in every step, even where the low byte wraps from
        // 255 to 0, so no record is dropped as a repeat.
        writer.record(2, Direction::Out, 0xFFFFFF00u | static_cast<std::uint32_t>(i & 0xFF), at(100 * i + 100));
        // Bit 4 alternates between clear and set, which toggles tact1 each time. The 50
        // microseconds keep inputs and outputs at separate times.
        writer.record(0, Direction::In, i % 2 ? 0xFFFFFF2Fu : 0xFFFFFF3Fu, at(100 * i + 150));
    }
    ASSERT_TRUE(writer.close());
    const std::string fst = dir.file("trace.fst");
    const std::string back = dir.file("back.vcd");
    ASSERT_EQ(std::system(("vcd2fst '" + path + "' '" + fst + "' >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("fst2vcd '" + fst + "' -o '" + back + "' >/dev/null 2>&1").c_str()), 0);

    const Vcd original = parseVcd(readFile(path));
    const Vcd reread = parseVcd(readFile(back));
    // Makes both traces comparable: leading zeros are dropped, since the tools may pad a value to
    // the full width of its signal.
    auto normalise = [](std::vector<Change> changes) {
        for (Change &c : changes)
            c.value = c.value == "x" ? c.value : trimmed(c.value);
        // Changes at one time stamp have no order among each other.
        std::sort(changes.begin(), changes.end(), [](const Change &a, const Change &b) {
            // Time and signal are enough as a key, because here no signal changes twice at one
            // time.
            return std::tie(a.time, a.signal) < std::tie(b.time, b.signal);
        });
        return changes;
    };
    // Per step a port and a digit change, per input a port and tact1; tact2..4 once.
    ASSERT_EQ(original.changes.size(), 300u * 2 + 300u * 2 + 3u);
    EXPECT_EQ(normalise(reread.changes), normalise(original.changes));
}

TEST(VcdWriter, UnwritablePathIsReportedAndNothingIsRecorded)
{
    board::VcdWriter writer;
    std::string error;
    EXPECT_FALSE(writer.open("/nonexistent-folder/trace.vcd", &error));
    EXPECT_NE(error.find("/nonexistent-folder/trace.vcd"), std::string::npos) << error;
    // Recording after a failed open must do nothing. close() then still returns true, as there is
    // no file whose writing could have failed.
    writer.record(0, Direction::In, 1);
    EXPECT_FALSE(writer.isOpen());
    EXPECT_TRUE(writer.close());
}

} // namespace
