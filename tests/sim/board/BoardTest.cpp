#include "sim/board/Board.h"

#include <gtest/gtest.h>

using namespace nBoardSim;

namespace {

constexpr std::uint32_t LED_LIT = 0xFFFBFFFF;
constexpr std::uint32_t LED_DARK = 0xFFFFFFFF;
constexpr std::uint32_t PORT0_IDLE = 0xFFFFFF3F;

std::uint32_t digit(std::uint8_t value, bool point = false)
{
    return digitPortValue(static_cast<std::uint8_t>(segmentsOf(value) | (point ? SEGMENT_POINT : 0)));
}

class DemoFirmwareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        board = powerOnState();
        DemoFirmware::start(board);
    }

    // Presses and releases a tact switch on port 0 (bit 4..7) the way the panel does.
    void press(std::uint32_t bit)
    {
        const bool activeLow = bit == SWITCH_1 || bit == SWITCH_2;
        const std::uint32_t idle = board.inputs[SWITCH_PORT];
        DemoFirmware::onInput(board, SWITCH_PORT, activeLow ? idle & ~bit : idle | bit);
        DemoFirmware::onInput(board, SWITCH_PORT, idle);
    }

    BoardState board;
};

TEST(Board, SegmentMasksOfTheSixteenHexDigits)
{
    const std::uint8_t expected[16] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07,
                                       0x7F, 0x6F, 0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71};
    for (std::uint8_t d = 0; d < 16; ++d)
        EXPECT_EQ(segmentsOf(d), expected[d]) << int(d);
    // Active low in the low byte, the other pins high: "0" without the point is 0xC0.
    EXPECT_EQ(digitPortValue(0x3F), 0xFFFFFFC0u);
}

TEST(Board, StartLightsTheLedAndShowsZeroZero)
{
    BoardState fresh = powerOnState();
    const std::vector<PortChange> changes = DemoFirmware::start(fresh);
    EXPECT_EQ(changes, (std::vector<PortChange>{{1, LED_LIT}, {2, digit(0)}, {3, digit(0)}}));
    EXPECT_EQ(fresh.outputs[0], 0xFFFFFFFFu);
    EXPECT_EQ(fresh.outputs[4], 0xFFFFFFFFu);
}

TEST_F(DemoFirmwareTest, SwitchesCountUpDownResetAndStopTheBlinking)
{
    press(SWITCH_1);
    press(SWITCH_1);
    EXPECT_EQ(board.outputs[LEFT_DIGIT_PORT], digit(0));
    EXPECT_EQ(board.outputs[RIGHT_DIGIT_PORT], digit(2));
    for (int i = 0; i < 3; ++i)
        press(SWITCH_2);
    EXPECT_EQ(board.outputs[LEFT_DIGIT_PORT], digit(0xF));
    EXPECT_EQ(board.outputs[RIGHT_DIGIT_PORT], digit(0xF));
    press(SWITCH_3);
    EXPECT_EQ(board.outputs[RIGHT_DIGIT_PORT], digit(0));

    EXPECT_EQ(DemoFirmware::onTick(board), (std::vector<PortChange>{{1, LED_DARK}}));
    EXPECT_EQ(DemoFirmware::onTick(board), (std::vector<PortChange>{{1, LED_LIT}}));
    press(SWITCH_4);
    EXPECT_TRUE(DemoFirmware::onTick(board).empty());
    press(SWITCH_4);
    EXPECT_EQ(DemoFirmware::onTick(board), (std::vector<PortChange>{{1, LED_DARK}}));
}

TEST_F(DemoFirmwareTest, OnlyTheEdgeOfASwitchCounts)
{
    // Holding "1" down and changing an unrelated pin does not count again.
    DemoFirmware::onInput(board, SWITCH_PORT, PORT0_IDLE & ~SWITCH_1);
    DemoFirmware::onInput(board, SWITCH_PORT, (PORT0_IDLE & ~SWITCH_1) & ~1u);
    EXPECT_EQ(board.firmware.counter, 1);
    // An input that changes nothing the firmware shows gives no output change.
    EXPECT_TRUE(DemoFirmware::onInput(board, 1, 0x12345678).empty());
    EXPECT_TRUE(DemoFirmware::onInput(board, SWITCH_PORT, PORT0_IDLE).empty());
}

TEST_F(DemoFirmwareTest, ADipSwitchOnShowsTheDipValueWithBothPoints)
{
    press(SWITCH_1);
    // The panel's first DIP box is bit 7: port 4 reads 0xFFFFFF7F, the DIP value is 0x80.
    const std::vector<PortChange> changes = DemoFirmware::onInput(board, DIP_PORT, 0xFFFFFF7F);
    EXPECT_EQ(changes, (std::vector<PortChange>{{2, digit(8, true)}, {3, digit(0, true)}}));
    // The counter still counts underneath and comes back when every DIP switch is off.
    press(SWITCH_1);
    EXPECT_EQ(board.outputs[RIGHT_DIGIT_PORT], digit(0, true));
    DemoFirmware::onInput(board, DIP_PORT, 0xFFFFFFFF);
    EXPECT_EQ(board.outputs[LEFT_DIGIT_PORT], digit(0));
    EXPECT_EQ(board.outputs[RIGHT_DIGIT_PORT], digit(2));
}

TEST_F(DemoFirmwareTest, TheLedBitIsTheOnlyPinOfPortOneItDrives)
{
    board.outputs[LED_PORT] = 0x00000001; // set from the console
    DemoFirmware::onTick(board);
    EXPECT_EQ(board.outputs[LED_PORT], 0x00000001u | LED_BIT);
}

} // namespace
