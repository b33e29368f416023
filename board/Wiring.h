// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board's wiring: which port bit is which LED, segment, tact switch and DIP switch, and at
// which level each is active. Switches and DIP positions are numbered as printed on the board:
// tact switch n is the button captioned "n", DIP switch n is the n-th box from the left.

#include <array>
#include <cstdint>

namespace board {

constexpr int PORT_COUNT = 5;

// Input values of an idle board: tact switches released, DIP switches off.
constexpr std::array<std::uint32_t, PORT_COUNT> INITIAL_INPUTS = {0xFFFFFF3Fu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                                  0xFFFFFFFFu, 0xFFFFFFFFu};

constexpr int TACT_PORT = 0;
constexpr int LED_PORT = 1;
constexpr int LEFT_DIGIT_PORT = 2;
constexpr int RIGHT_DIGIT_PORT = 3;
constexpr int DIP_PORT = 4;

constexpr int TACT_COUNT = 4;
constexpr int DIP_COUNT = 8;

// Port 1 bit 18; the LED is lit while the bit is 0.
constexpr std::uint32_t LED_BIT = 0x00040000u;
constexpr bool ledLit(std::uint32_t port1Value) { return (port1Value & LED_BIT) == 0; }

// Segment mask of a digit port: bit 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower left,
// 5 upper left, 6 middle, 7 point; a set bit is a lit segment. The pins are active low.
constexpr std::uint8_t digitMask(std::uint32_t portValue) { return static_cast<std::uint8_t>(~portValue & 0xFFu); }

// Tact switch n (1..4) is port 0 bit n + 3; "1" and "2" are active low, "3" and "4" active high.
constexpr bool validTact(int n) { return n >= 1 && n <= TACT_COUNT; }
constexpr std::uint32_t tactBit(int n) { return validTact(n) ? 1u << (n + 3) : 0u; }
constexpr bool tactActiveHigh(int n) { return n >= 3; }
// Port 0 after tact switch n was pressed or released; other bits kept.
std::uint32_t withTact(std::uint32_t port0Value, int n, bool pressed);
bool tactPressed(std::uint32_t port0Value, int n);

// DIP switch n (1..8) is port 4 bit 8 - n, so DIP 1 is bit 7; a switch that is on reads 0.
constexpr bool validDip(int n) { return n >= 1 && n <= DIP_COUNT; }
constexpr std::uint32_t dipBit(int n) { return validDip(n) ? 1u << (DIP_COUNT - n) : 0u; }
// The whole port 4 value for the switches that are on (on[0] is DIP 1): bits 8..31 stay 1.
std::uint32_t dipPortValue(const std::array<bool, DIP_COUNT> &on);
// The switches that are on as 1 bits in their port positions (DIP 1 = bit 7).
constexpr std::uint8_t dipOnMask(std::uint32_t port4Value) { return static_cast<std::uint8_t>(~port4Value & 0xFFu); }

} // namespace board
