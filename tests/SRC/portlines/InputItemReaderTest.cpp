// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input as the bridge takes it: items split at white space and line ends, one report per
// bad token, and the bound on line length.

#include "SRC/client/InputItemReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using pinrelay::InputEvent;
using pinrelay::MAX_LINE_LENGTH;

// Every event of the reader on `input`, as "P:$V" for items and the report for rejections, up to
// the end. A writer thread feeds the pipe, so inputs larger than a pipe's buffer work too.
std::vector<std::string> eventsOf(const std::string &input)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    std::thread writer([&input, fd = fds[1]] {
        std::size_t done = 0;
        while (done < input.size()) {
            const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    std::vector<std::string> events;
    pinrelay::InputItemReader reader(fds[0]);
    for (InputEvent event = reader.next(); event.kind != InputEvent::Kind::End; event = reader.next()) {
        if (event.kind == InputEvent::Kind::Item) {
            char text[40];
            std::snprintf(text, sizeof text, "%d:$%x", static_cast<int>(event.item.port),
                          static_cast<unsigned>(event.item.value));
            events.emplace_back(text);
        } else {
            events.push_back(event.report);
        }
    }
    writer.join();
    ::close(fds[0]);
    return events;
}

std::string rejected(const std::string &shown, const std::string &reason)
{
    return "ERROR: ignored input \"" + shown + "\": " + reason;
}

const std::string TRAILING = "unexpected characters after the value";
const std::string NO_PORT = "expected a decimal port number";

struct ReaderCase
{
    const char *name;
    std::string input;
    std::vector<std::string> events;
};

TEST(InputItemReader, ItemsReportsAndLineEnds)
{
    const ReaderCase cases[] = {
        {"one item", "3:$FF\n", {"3:$ff"}},
        {"the panel's CR LF and blank lines", "3:$A\r\n\r\n\n4:$B\r\n", {"3:$a", "4:$b"}},
        {"blanks, tabs and CRs around items", " \t1:$1 \t\r\r\n1:$102 \n1:$104\r\r\n", {"1:$1", "1:$102", "1:$104"}},
        {"several items on a line, in order", "3:$1 4:$2\t0:$3\r4:$4\n", {"3:$1", "4:$2", "0:$3", "4:$4"}},
        {"a last line without a line end", "2:$1\n3:$5", {"2:$1", "3:$5"}},
        {"nothing at all", "", {}},
        {"only white space", " \r\n\t\n", {}},
        {"ports outside the board are items", "7:$a -1:$5\n", {"7:$a", "-1:$5"}},
        {"a bad token among good ones", "1:$1 1:$101junk 2:$2\n",
         {"1:$1", rejected("1:$101junk", TRAILING), "2:$2"}},
        {"every bad token is reported", "1:$105:$6 1:$106g\n",
         {rejected("1:$105:$6", TRAILING), rejected("1:$106g", TRAILING)}},
        {"a leading vertical tab", "\x0b" "1:$1\n", {rejected("\\x0b1:$1", NO_PORT)}},
        {"a NUL before the item", std::string("\0" "1:$111\n", 8), {rejected("\\x001:$111", NO_PORT)}},
        {"a NUL line", std::string("\0garbage\n4:$4\n", 14), {rejected("\\x00garbage", NO_PORT), "4:$4"}},
        {"a sign other than minus", "+1:$10e\n", {rejected("+1:$10e", NO_PORT)}},
        {"0x", "1:$0x5\n", {rejected("1:$0x5", TRAILING)}},
        {"over 32 bits", "3:$1FFFFFFFF\n", {rejected("3:$1FFFFFFFF", "value does not fit 32 bits")}},
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventsOf(c.input), c.events);
    }
}

TEST(InputItemReader, LinesLongerThanTheBoundAreReportedOnceAndSkipped)
{
    const std::string longReason = "line longer than 4096 bytes";
    const std::string padded = "1:$1" + std::string(MAX_LINE_LENGTH - 4, ' ');
    const std::string manyItems = [] {
        std::string line;
        while (line.size() <= MAX_LINE_LENGTH)
            line += "1:$1 ";
        return line;
    }();
    const ReaderCase cases[] = {
        {"exactly at the bound", padded + "\n2:$2\n", {"1:$1", "2:$2"}},
        {"one byte over", padded + " \n2:$2\n", {rejected("1:$1" + std::string(76, ' ') + "...", longReason), "2:$2"}},
        {"one long token", std::string(5000, 'z') + "\n3:$3\n",
         {rejected(std::string(80, 'z') + "...", longReason), "3:$3"}},
        // None of a long line's items is taken: they cannot be told from the rest of the line.
        {"many items on one line", manyItems + "\n3:$3\n",
         {rejected(manyItems.substr(0, 80) + "...", longReason), "3:$3"}},
        {"a long last line without a line end", "4:$4\n" + std::string(10000, 'q'),
         {"4:$4", rejected(std::string(80, 'q') + "...", longReason)}},
    };
    for (const ReaderCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(eventsOf(c.input), c.events);
    }
}

TEST(InputItemReader, FiftyMegabytesWithoutALineEndAreOneReport)
{
    const std::string input = std::string(50 * 1024 * 1024, 'a') + "\n2:$2\n";
    const std::vector<std::string> events = eventsOf(input);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], rejected(std::string(80, 'a') + "...", "line longer than 4096 bytes"));
    EXPECT_EQ(events[1], "2:$2");
}

TEST(InputItemReader, LinesAcrossChunkBoundariesStayWhole)
{
    // About 12 bytes a line: many lines straddle the reader's 64 KiB chunks.
    std::string input;
    std::vector<std::string> expected;
    for (unsigned value = 0; value < 30000; ++value) {
        char line[32];
        std::snprintf(line, sizeof line, "%u:$%x\r\n", value % 5, value);
        input += line;
        std::snprintf(line, sizeof line, "%u:$%x", value % 5, value);
        expected.emplace_back(line);
    }
    EXPECT_EQ(eventsOf(input), expected);
}

} // namespace

namespace {

// The line loop takes what has arrived without waiting, to echo a burst at once.
TEST(InputItemReader, WithoutWaitingOnlyWhatHasArrivedIsGiven)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pinrelay::InputItemReader reader(fds[0]);
    const auto write = [&](const std::string &text) {
        ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    const auto item = [](const InputEvent &event) {
        return event.kind == InputEvent::Kind::Item ? std::to_string(event.item.port) + ":" + std::to_string(event.item.value)
                                                    : std::string("kind ") + std::to_string(static_cast<int>(event.kind));
    };

    write("1:$1 2:$2\n\n" + std::string(5000, 'z') + "\n3:$");
    EXPECT_EQ(item(reader.next(true)), "1:1");
    EXPECT_EQ(item(reader.next(false)), "2:2");
    EXPECT_EQ(reader.next(false).kind, InputEvent::Kind::Rejected);
    // The rest of the long line was in the same read; the half line after it is not complete.
    EXPECT_EQ(reader.next(false).kind, InputEvent::Kind::Pending);
    write("3\n");
    EXPECT_EQ(item(reader.next(true)), "3:3");
    EXPECT_EQ(reader.next(false).kind, InputEvent::Kind::Pending);
    ::close(fds[1]);
    EXPECT_EQ(reader.next(false).kind, InputEvent::Kind::Pending); // the end is not known without a read
    EXPECT_EQ(reader.next(true).kind, InputEvent::Kind::End);
    EXPECT_EQ(reader.next(false).kind, InputEvent::Kind::End);
    ::close(fds[0]);
}

} // namespace
