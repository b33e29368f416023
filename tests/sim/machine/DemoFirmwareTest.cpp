// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped demo firmware on the board's core: what the README promises of it.

#include "MachineFixture.h"

using namespace nBoardSim;
using namespace nBoardSim::machinetest;

namespace {

constexpr std::uint32_t LED_LIT = 0xFFFBFFFF;
constexpr std::uint32_t LED_DARK = 0xFFFFFFFF;
constexpr std::uint32_t PORT0_IDLE = 0xFFFFFF3F;
constexpr std::uint32_t SWITCH_1 = 1u << 4; // active low: counts up
constexpr std::uint32_t SWITCH_2 = 1u << 5; // active low: counts down
constexpr std::uint32_t SWITCH_3 = 1u << 6; // active high: resets
constexpr std::uint32_t SWITCH_4 = 1u << 7; // active high: stops and starts the blinking

// A digit port's value showing `value` (0 = segment lit), with the point when asked.
std::uint32_t digit(unsigned value, bool point = false)
{
    static const std::uint8_t SEGMENTS[16] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07,
                                              0x7F, 0x6F, 0x77, 0x7C, 0x39, 0x5E, 0x79, 0x71};
    return 0xFFFFFF00u | static_cast<std::uint8_t>(~(SEGMENTS[value & 0xF] | (point ? 0x80 : 0)));
}

class DemoFirmwareTest : public MachineTest
{
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        boot(BOARD_DEMO_FIRMWARE);
        m_time = 10 * MS;
        machine->runUntil(m_time);
    }

    // Presses and releases a tact switch as the panel does: two levels posted back to back.
    void press(std::uint32_t bit)
    {
        const bool activeLow = bit == SWITCH_1 || bit == SWITCH_2;
        machine->setInput(0, activeLow ? PORT0_IDLE & ~bit : PORT0_IDLE | bit);
        machine->setInput(0, PORT0_IDLE);
    }
    // The firmware polls every millisecond and reads each posted level once: 100 ms takes 50 presses.
    void settle() { machine->runUntil(m_time += 100 * MS); }

    std::uint64_t m_time = 0;
};

TEST_F(DemoFirmwareTest, StartLightsTheLedAndShowsZeroZero)
{
    const auto pins = machine->pins();
    EXPECT_EQ(pins[1], LED_LIT);
    EXPECT_EQ(pins[2], digit(0));
    EXPECT_EQ(pins[3], digit(0));
    EXPECT_EQ(pins[0], 0xFFFFFFFFu) << "the switches' port drives nothing";
    EXPECT_EQ(pins[4], 0xFFFFFFFFu) << "the DIP switches' port drives nothing";
    EXPECT_TRUE(events.warnings.empty()) << events.warnings.front();
    // Each port changed once, from dark to its first value: no pin went low on the way.
    EXPECT_EQ(events.valuesOf(1), std::vector<std::uint32_t>{LED_LIT});
    EXPECT_EQ(events.valuesOf(2), std::vector<std::uint32_t>{digit(0)});
}

TEST_F(DemoFirmwareTest, SwitchesCountUpDownResetAndStopTheBlinking)
{
    for (int i = 0; i < 3; ++i)
        press(SWITCH_1);
    press(SWITCH_2);
    settle();
    EXPECT_EQ(machine->pins()[3], digit(2));
    for (int i = 0; i < 15; ++i)
        press(SWITCH_1);
    settle();
    EXPECT_EQ(machine->pins()[2], digit(1));
    EXPECT_EQ(machine->pins()[3], digit(1));
    press(SWITCH_3);
    settle();
    EXPECT_EQ(machine->pins()[3], digit(0));
    press(SWITCH_2);
    settle();
    EXPECT_EQ(machine->pins()[2], digit(0xF));
    EXPECT_EQ(machine->pins()[3], digit(0xF)) << "down from 00 wraps to FF";

    press(SWITCH_4);
    settle();
    const std::uint32_t stopped = machine->pins()[1];
    machine->runUntil(m_time += 2000 * MS);
    EXPECT_EQ(machine->pins()[1], stopped) << "the LED keeps its state while the blinking is stopped";
    press(SWITCH_4);
    machine->runUntil(m_time += 1000 * MS);
    EXPECT_NE(events.valuesOf(1).size(), 0u);
}

TEST_F(DemoFirmwareTest, OnlyTheEdgeOfASwitchCounts)
{
    // Held down for a long time: one count.
    machine->setInput(0, PORT0_IDLE & ~SWITCH_1);
    machine->runUntil(m_time += 300 * MS);
    machine->setInput(0, PORT0_IDLE);
    settle();
    EXPECT_EQ(machine->pins()[3], digit(1));
    // The same level posted again is no new edge.
    machine->setInput(0, PORT0_IDLE);
    settle();
    EXPECT_EQ(machine->pins()[3], digit(1));
}

TEST_F(DemoFirmwareTest, ADipSwitchOnShowsTheDipValueWithBothPoints)
{
    press(SWITCH_1);
    machine->setInput(4, 0xFFFFFF00u | static_cast<std::uint8_t>(~0xA5u));
    settle();
    EXPECT_EQ(machine->pins()[2], digit(0xA, true));
    EXPECT_EQ(machine->pins()[3], digit(0x5, true));
    machine->setInput(4, 0xFFFFFFFF);
    settle();
    EXPECT_EQ(machine->pins()[2], digit(0));
    EXPECT_EQ(machine->pins()[3], digit(1)) << "the counter comes back when every DIP switch is off";
}

TEST_F(DemoFirmwareTest, TheLedBlinksAtOneHertzOnWholeHalfSeconds)
{
    machine->runUntil(2100 * MS);
    // Lit from start, then a toggle every 500 ms: dark, lit, dark, lit.
    EXPECT_EQ(events.valuesOf(1), (std::vector<std::uint32_t>{LED_LIT, LED_DARK, LED_LIT, LED_DARK, LED_LIT}));
    machine->runUntil(2499 * MS);
    EXPECT_EQ(machine->pins()[1], LED_LIT);
    machine->runUntil(2501 * MS);
    EXPECT_EQ(machine->pins()[1], LED_DARK);
}

} // namespace
