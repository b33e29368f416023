// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/DigitText.h"
#include "board/PortEvent.h"
#include "board/Wiring.h"

#include <gtest/gtest.h>

namespace {

// Checks the conversions between 32-bit port words and what they stand for: switch states, the
// LED, digit shapes and the text lines that carry port events. Expected values are written as
// literals, so a wrong bit position or polarity shows up as a differing constant. The digit tests
// build on each other: single shapes first, then two port words that are inverted before the same
// lookup. The tests share no changing state and do not depend on their order.
TEST(Wiring, TactSwitchesFollowTheirActiveLevels)
{
    struct Case {
        int n;
        bool pressed;
        std::uint32_t expected;
    };
    // From the idle port 0 value: "1" and "2" pull their bit low, "3" and "4" drive it high.
    const Case cases[] = {
        {1, true, 0xFFFFFF2Fu}, {1, false, 0xFFFFFF3Fu}, {2, true, 0xFFFFFF1Fu}, {2, false, 0xFFFFFF3Fu},
        {3, true, 0xFFFFFF7Fu}, {3, false, 0xFFFFFF3Fu}, {4, true, 0xFFFFFFBFu}, {4, false, 0xFFFFFF3Fu},
        {0, true, 0xFFFFFF3Fu}, {5, true, 0xFFFFFF3Fu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("switch " + std::to_string(c.n));
        const std::uint32_t value = board::withTact(board::INITIAL_INPUTS[board::TACT_PORT], c.n, c.pressed);
        EXPECT_EQ(value, c.expected);
        // Switches 0 and 5 leave the word unchanged although the row says pressed, so reading the
        // state back is checked for valid numbers only.
        if (board::validTact(c.n)) {
            EXPECT_EQ(board::tactPressed(value, c.n), c.pressed);
        }
    }
    // Other bits are kept.
    EXPECT_EQ(board::withTact(0x00000000u, 1, false), 0x00000010u);
    for (int n = 1; n <= 4; ++n)
        EXPECT_FALSE(board::tactPressed(board::INITIAL_INPUTS[0], n)) << n;
}

TEST(Wiring, DipSwitchesCountFromTheLeftAndReadLowWhenOn)
{
    EXPECT_EQ(board::dipBit(1), 0x80u);
    EXPECT_EQ(board::dipBit(8), 0x01u);
    // A position past the eighth switch yields an empty mask instead of a bit outside the byte.
    EXPECT_EQ(board::dipBit(9), 0u);
    EXPECT_EQ(board::dipPortValue({true, false, false, false, false, false, false, false}), 0xFFFFFF7Fu);
    EXPECT_EQ(board::dipPortValue({true, true, true, true, true, true, true, true}), 0xFFFFFF00u);
    // Switches 2 and 5 are on: 0x40 + 0x08 = 0x48, and clearing those bits in 0xFF leaves 0xB7.
    // The next check goes the way back.
    EXPECT_EQ(board::dipPortValue({false, true, false, false, true, false, false, false}), 0xFFFFFFB7u);
    EXPECT_EQ(board::dipOnMask(0xFFFFFFB7u), 0x48u);
}

TEST(Wiring, LedAndDigitsAreActiveLow)
{
    EXPECT_TRUE(board::ledLit(0xFFFBFFFFu));
    EXPECT_FALSE(board::ledLit(0xFFFFFFFFu));
    EXPECT_EQ(board::digitMask(0xFFFFFFC0u), 0x3Fu);
    // Inverting this word sets its upper 24 bits, so the result is zero only if the mask is cut to
    // the low byte.
    EXPECT_EQ(board::digitMask(0x000000FFu), 0x00u);
}

TEST(DigitText, EveryShapeReadsAsItsCharacter)
{
    struct Case {
        std::uint8_t lit;
        const char *text;
    };
    // Bit 7 adds the point to whatever the other seven bits show: 0xE6 is 0x66 with bit 7 set,
    // hence "4.". Two shapes each are accepted for 7 and 9, and an unknown shape gives "?".
    const Case cases[] = {
        {0x3F, "0"}, {0x06, "1"}, {0x5B, "2"}, {0x4F, "3"},  {0x66, "4"},  {0x6D, "5"}, {0x7D, "6"},
        {0x07, "7"}, {0x27, "7"}, {0x7F, "8"}, {0x6F, "9"},  {0x67, "9"},  {0x77, "A"}, {0x7C, "b"},
        {0x39, "C"}, {0x5E, "d"}, {0x79, "E"}, {0x71, "F"},  {0x40, "-"},  {0x00, " "}, {0x80, " ."},
        {0xE6, "4."}, {0x01, "?"}, {0x49, "?"}, {0xFF, "8."}, {0x08, "?"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(board::digitText(c.lit), c.text) << std::hex << int(c.lit);
}

TEST(DigitText, BothDigitsComeFromTheirPortsInverted)
{
    EXPECT_EQ(board::digitsText(0xFFFFFFC0u, 0xFFFFFFB0u), "03");
    // 0x19 inverts to 0xE6, "4.", and 0x40 inverts to 0xBF, which is 0x3F with the point, "0.".
    EXPECT_EQ(board::digitsText(0xFFFFFF19u, 0xFFFFFF40u), "4.0.");
    EXPECT_EQ(board::digitsText(0xFFFFFFFFu, 0xFFFFFFBFu), " -");
}

TEST(PortEvent, RelayLinesTable)
{
    struct Case {
        const char *line;
        bool valid;
        int port;
        board::Direction direction;
        std::uint32_t value;
    };
    using board::Direction;
    // Ports 0 and 4 pass while -1, 5 and 7 fail, a trailing "\r" is tolerated, and nine hex digits
    // are refused because they exceed 32 bits.
    const Case cases[] = {
        {"2:$ffffffc0", true, 2, Direction::Out, 0xFFFFFFC0u},
        {"0:$00000000\r", true, 0, Direction::Out, 0},
        {"4:$1", true, 4, Direction::Out, 1},
        {"IN:0:$ffffff2f", true, 0, Direction::In, 0xFFFFFF2Fu},
        {"IN:4:$FF", true, 4, Direction::In, 0xFF},
        {"IN:7:$a", false, 0, Direction::In, 0},
        {"IN:-1:$5", false, 0, Direction::In, 0},
        {"5:$00000000", false, 0, Direction::Out, 0},
        {"1:$123456789", false, 0, Direction::Out, 0},
        {"1:$", false, 0, Direction::Out, 0},
        {"1:$12g4", false, 0, Direction::Out, 0},
        {"1:12", false, 0, Direction::Out, 0},
        {"Waiting for simulation to get ready.", false, 0, Direction::Out, 0},
        {"", false, 0, Direction::Out, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const auto event = board::parseRelayLine(c.line);
        // Must be an ASSERT: the lines below dereference the event, which a wrongly rejected line
        // would leave empty.
        ASSERT_EQ(event.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(event->port, c.port);
        EXPECT_EQ(event->direction, c.direction);
        EXPECT_EQ(event->value, c.value);
    }
}

TEST(PortEvent, InputLinesUseUpperCaseHex)
{
    EXPECT_EQ(board::relayInputLine(0, 0xFFFFFF2Fu), "0:$FFFFFF2F");
    EXPECT_EQ(board::relayInputLine(2, 0), "2:$0");
}

} // namespace
