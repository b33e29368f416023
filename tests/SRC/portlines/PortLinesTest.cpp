// SPDX-License-Identifier: GPL-3.0-or-later
// Input items as the panel (or a script) writes them, and the lines the bridge writes back.

#include "SRC/client/PortLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct ItemCase
{
    std::string token;
    bool good;
    std::int32_t port;
    std::uint32_t value;
    std::string echo; // for good items
};

std::ostream &operator<<(std::ostream &out, const ItemCase &c)
{
    return out << '"' << pinrelay::printableLine(c.token) << '"';
}

class ParseInputItem : public ::testing::TestWithParam<ItemCase>
{
};

TEST_P(ParseInputItem, ValuesAndEchoOrAReason)
{
    const ItemCase &c = GetParam();
    // A sentinel shows whether a rejected item left the previous values alone.
    pinrelay::PortInput input{1234, 0xDEADBEEF};
    std::string problem;
    ASSERT_EQ(pinrelay::parseInputItem(c.token, input, problem), c.good) << problem;
    if (c.good) {
        EXPECT_EQ(input.port, c.port);
        EXPECT_EQ(input.value, c.value);
        EXPECT_EQ(pinrelay::echoLine(input), c.echo);
    } else {
        EXPECT_FALSE(problem.empty()) << "a rejected item needs a reason for the error line";
        EXPECT_EQ(input.port, 1234);
        EXPECT_EQ(input.value, 0xDEADBEEFu);
    }
}

ItemCase good(std::string token, std::int32_t port, std::uint32_t value, std::string echo)
{
    return ItemCase{std::move(token), true, port, value, std::move(echo)};
}

ItemCase bad(std::string token)
{
    return ItemCase{std::move(token), false, 0, 0, ""};
}

INSTANTIATE_TEST_SUITE_P(
    Items, ParseInputItem,
    ::testing::Values(
        good("3:$FF", 3, 0xFF, "IN:3:$ff\n"), good("3:$ff", 3, 0xFF, "IN:3:$ff\n"),
        good("1:$aBcD", 1, 0xABCD, "IN:1:$abcd\n"), good("4:$00000010", 4, 0x10, "IN:4:$10\n"),
        good("4:$0000000000ff", 4, 0xFF, "IN:4:$ff\n"),
        // Ports outside the board are items too: echoed, then left alone by the bridge.
        good("-1:$5", -1, 5, "IN:-1:$5\n"), good("7:$a", 7, 0xA, "IN:7:$a\n"),
        good("2:$9999", 2, pinrelay::TERMINATOR_VALUE, "IN:2:$9999\n"),
        good("3:$FFFFFFFF", 3, 0xFFFFFFFF, "IN:3:$ffffffff\n"), good("3:$0", 3, 0, "IN:3:$0\n"),
        good("-2147483648:$1", INT32_MIN, 1, "IN:-2147483648:$1\n"),
        good("2147483647:$1", INT32_MAX, 1, "IN:2147483647:$1\n"),
        // Trailing characters of every kind.
        bad("1:$101junk"), bad("1:$105:$6"), bad("1:$106g"), bad("1:$1,"), bad("1:$1\x0b"),
        bad(std::string("1:$1\0", 5)),
        // "0x", signs other than a leading "-", leading control characters, NUL.
        bad("1:$0x5"), bad("+1:$10e"), bad("+2:$3"), bad("--1:$1"), bad("1:$-1"), bad("1:$+1"),
        bad("\x0b" "1:$1"), bad("\x0c" "1:$1"), bad(std::string("\0garbage", 8)),
        bad(std::string("\0" "1:$111", 7)),
        // Values over 32 bits, ports beyond 32 bits.
        bad("3:$1FFFFFFFF"), bad("3:$FFFFFFFFFFFFFFFFFFFF"), bad("2147483648:$1"), bad("-2147483649:$1"),
        bad("99999999999999999999:$1"),
        // Pieces missing.
        bad("x"), bad("3:FF"), bad("3:$"), bad("3$1"), bad(":$1"), bad("-:$1"), bad("3:"), bad("3"),
        bad("IN:3:$ff"), bad("")));

struct OutputCase
{
    int port;
    std::uint32_t word;
    std::string line;
};

TEST(OutputLine, EightLowerCaseDigitsAndLineEnd)
{
    const OutputCase cases[] = {
        {1, 0x12AB, "1:$000012ab\n"},
        {0, 0, "0:$00000000\n"},
        {4, 0xFFFFFFFF, "4:$ffffffff\n"},
        {2, 0xABCDEF01, "2:$abcdef01\n"},
        {3, 0x10, "3:$00000010\n"},
    };
    for (const OutputCase &c : cases)
        EXPECT_EQ(pinrelay::outputLine(c.port, c.word), c.line) << c.port << " " << c.word;
}

// The receiver tells port output from everything else by "digit 0-4, colon" at the start; the
// echo must never look like that, whatever port it carries.
TEST(EchoLine, NeverLooksLikePortOutput)
{
    for (std::int32_t port : {0, 1, 4, -1, 7, INT32_MIN, INT32_MAX}) {
        const std::string echo = pinrelay::echoLine({port, 0x9999});
        ASSERT_GE(echo.size(), 2u);
        EXPECT_FALSE(echo[0] >= '0' && echo[0] <= '4' && echo[1] == ':') << echo;
        EXPECT_EQ(echo.back(), '\n');
        EXPECT_EQ(echo.find('\n'), echo.size() - 1) << echo;
    }
}

} // namespace

namespace {

// A rejected line is quoted in one report line, whatever bytes it holds.
TEST(PrintableLine, ControlCharactersAreWrittenOutAndLongLinesCut)
{
    const struct
    {
        std::string line;
        std::string shown;
    } cases[] = {
        {"3:FF", "3:FF"},
        {"3:FF\r", "3:FF\\r"},
        {"a\tb\nc", "a\\tb\\x0ac"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pinrelay::printableLine(c.line), c.shown);

    const std::string longLine(1000, 'z');
    EXPECT_EQ(pinrelay::printableLine(longLine), std::string(80, 'z') + "...");
    EXPECT_EQ(pinrelay::printableLine(std::string(80, 'z')), std::string(80, 'z'));
    EXPECT_EQ(pinrelay::printableLine("abcdef", 3), "abc...");
}

} // namespace
