// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/LineSplitter.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace nBoardSim;

namespace {

using Line = LineSplitter::Line;
using Lines = std::vector<Line>;

// Feeds pieces of input to a LineSplitter and compares the lines that feed and finish hand back.
// An unfinished line stays in the splitter between feeds until its line feed or finish brings it
// out; one beyond the bound comes back cut, with its flag set. This helper builds an expected line
// with the flag clear.
Line whole(const char *text)
{
    return Line{text, false};
}

TEST(LineSplitter, LinesEndAtLineFeedsWhereverTheReadsCut)
{
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("out 1 2\nports", 13), (Lines{whole("out 1 2")}));
    // The carriage return belongs to the line end and is dropped even when the read was cut before
    // it. The second line feed makes an empty line, and "qu" stays behind.
    EXPECT_EQ(splitter.feed("\r\n\nqu", 5), (Lines{whole("ports"), whole("")}));
    EXPECT_EQ(splitter.feed("it", 2), Lines{});
    EXPECT_EQ(splitter.finish(), (Lines{whole("quit")}));
    EXPECT_EQ(splitter.finish(), Lines{});
}

struct BoundCase
{
    const char *name;
    std::vector<std::string> reads; // fed one after the other
    Lines expected;                 // from the feeds and the finish together
};

// Googletest uses this to show a failing case by its name instead of its raw bytes.
void PrintTo(const BoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class LineSplitterBound : public testing::TestWithParam<BoundCase>
{
};

TEST_P(LineSplitterBound, ALineBeyondTheBoundIsMarkedAndTheNextLineIsWhole)
{
    LineSplitter splitter(4);
    Lines got;
    for (const std::string &read : GetParam().reads)
        for (Line &line : splitter.feed(read.data(), read.size()))
            got.push_back(std::move(line));
    for (Line &line : splitter.finish())
        got.push_back(std::move(line));
    EXPECT_EQ(got, GetParam().expected);
}

// With a bound of 4, "abcd\r" is not over, as its carriage return is part of the line end. A
// longer line gives one marked result, and the rest is discarded up to its line feed, over several
// reads if need be.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterBound,
    testing::Values(BoundCase{"AtTheBound", {"abcd\nok\n"}, {whole("abcd"), whole("ok")}},
                    BoundCase{"AtTheBoundWithCarriageReturn", {"abcd\r\nok\n"}, {whole("abcd"), whole("ok")}},
                    BoundCase{"OneOver", {"abcde\nok\n"}, {Line{"abcd", true}, whole("ok")}},
                    BoundCase{"OverAcrossReads", {"ab", "cdefgh", std::string(5000, '\0'), "\nok\n"},
                              {Line{"abcd", true}, whole("ok")}},
                    BoundCase{"OverWithoutEnd", {"abcdefgh"}, {Line{"abcd", true}}},
                    BoundCase{"NulBytesCount", {std::string("a\0b\0c", 5) + "\n"}, {Line{std::string("a\0b\0", 4), true}}}),
    [](const testing::TestParamInfo<BoundCase> &info) { return info.param.name; });

} // namespace
