// Input lines as the panel (or a script) writes them, and the lines the bridge writes back.

#include "SRC/client/PortLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using pinrelay::LineKind;

struct InputCase
{
    std::string line;
    LineKind kind;
    std::int32_t port;
    std::uint32_t value;
    std::string echo; // for Input lines
};

std::ostream &operator<<(std::ostream &out, const InputCase &c)
{
    std::string shown;
    for (char ch : c.line)
        shown += ch == '\r' ? std::string("\\r") : std::string(1, ch);
    return out << '"' << shown << '"';
}

class ParseInputLine : public ::testing::TestWithParam<InputCase>
{
};

TEST_P(ParseInputLine, KindValuesAndEcho)
{
    const InputCase &c = GetParam();
    // A sentinel shows whether a rejected line left the previous values alone.
    pinrelay::PortInput input{1234, 0xDEADBEEF};
    std::string problem;
    ASSERT_EQ(pinrelay::parseInputLine(c.line, input, problem), c.kind);
    switch (c.kind) {
    case LineKind::Input:
        EXPECT_EQ(input.port, c.port);
        EXPECT_EQ(input.value, c.value);
        EXPECT_EQ(pinrelay::echoLine(input), c.echo);
        break;
    case LineKind::Malformed:
        EXPECT_FALSE(problem.empty()) << "a rejected line needs a reason for the error line";
        [[fallthrough]];
    case LineKind::Blank:
        EXPECT_EQ(input.port, 1234);
        EXPECT_EQ(input.value, 0xDEADBEEFu);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseInputLine,
    ::testing::Values(
        InputCase{"3:$FF", LineKind::Input, 3, 0xFF, "IN:3:$ff\n"},
        InputCase{"3:$ff", LineKind::Input, 3, 0xFF, "IN:3:$ff\n"},
        InputCase{"1:$aBcD", LineKind::Input, 1, 0xABCD, "IN:1:$abcd\n"},
        // The panel ends its lines with CR LF; the LF of the previous line comes as leading space.
        InputCase{" 0:$1\r", LineKind::Input, 0, 1, "IN:0:$1\n"},
        InputCase{"\t\r 4:$00000010\r", LineKind::Input, 4, 0x10, "IN:4:$10\n"},
        InputCase{"-1:$5", LineKind::Input, -1, 5, "IN:-1:$5\n"},
        InputCase{"7:$a", LineKind::Input, 7, 0xA, "IN:7:$a\n"},
        InputCase{"+2:$3", LineKind::Input, 2, 3, "IN:2:$3\n"},
        InputCase{"2:$9999", LineKind::Input, 2, pinrelay::TERMINATOR_VALUE, "IN:2:$9999\n"},
        InputCase{"3:$FFFFFFFF", LineKind::Input, 3, 0xFFFFFFFF, "IN:3:$ffffffff\n"},
        InputCase{"3:$0", LineKind::Input, 3, 0, "IN:3:$0\n"},
        InputCase{"-2147483648:$1", LineKind::Input, INT32_MIN, 1, "IN:-2147483648:$1\n"},
        InputCase{"x", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:FF", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:$", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:$\r", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:$1FFFFFFFF", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:$FFFFFFFFFFFFFFFFFFFF", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:$-1", LineKind::Malformed, 0, 0, ""},
        InputCase{"3:$g", LineKind::Malformed, 0, 0, ""},
        InputCase{"3 :$1", LineKind::Malformed, 0, 0, ""},
        InputCase{"3$1", LineKind::Malformed, 0, 0, ""},
        InputCase{":$1", LineKind::Malformed, 0, 0, ""},
        InputCase{"-:$1", LineKind::Malformed, 0, 0, ""},
        InputCase{"2147483648:$1", LineKind::Malformed, 0, 0, ""},
        InputCase{"99999999999999999999:$1", LineKind::Malformed, 0, 0, ""},
        InputCase{"IN:3:$ff", LineKind::Malformed, 0, 0, ""},
        InputCase{"", LineKind::Blank, 0, 0, ""},
        InputCase{"\r", LineKind::Blank, 0, 0, ""},
        InputCase{" \t \r", LineKind::Blank, 0, 0, ""}));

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
