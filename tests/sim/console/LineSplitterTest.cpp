#include "sim/console/LineSplitter.h"

#include <gtest/gtest.h>

using namespace nBoardSim;

namespace {

using Lines = std::vector<std::string>;

TEST(LineSplitter, LinesEndAtLineFeedsWhereverTheReadsCut)
{
    LineSplitter splitter;
    EXPECT_EQ(splitter.feed("out 1 2\nports", 13), (Lines{"out 1 2"}));
    EXPECT_EQ(splitter.feed("\r\n\nqu", 5), (Lines{"ports", ""}));
    EXPECT_EQ(splitter.feed("it", 2), Lines{});
    EXPECT_EQ(splitter.finish(), (Lines{"quit"}));
    EXPECT_EQ(splitter.finish(), Lines{});
}

} // namespace
