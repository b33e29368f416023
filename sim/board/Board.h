// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's ports as the host keeps them for its clients: plain data, no threads, no broker.
// The firmware that drives them runs on the machine (sim/machine/).
//
// Wiring of the evaluation board:
//   LED             port 1 bit 18, 0 = lit
//   left digit      port 2 bits 0..7, right digit port 3 bits 0..7: segment masks, 0 = segment
//                   lit; bit 0 top, 1 upper right, 2 lower right, 3 bottom, 4 lower left,
//                   5 upper left, 6 middle, 7 point
//   tact switches   port 0 bit 4 "1" and bit 5 "2" (active low), bit 6 "3" and bit 7 "4"
//                   (active high)
//   DIP switches    port 4 bits 0..7, 0 = on

#include <array>
#include <cstdint>

namespace nBoardSim {

// Ports of the board: FGPIO0 to FGPIO4.
constexpr std::uint32_t PORT_COUNT = 5;

using PortArray = std::array<std::uint32_t, PORT_COUNT>;

struct BoardState
{
    PortArray inputs{};
    PortArray outputs{};
    std::uint32_t gpioInput = 0;
};

struct PortChange
{
    std::uint32_t port;
    std::uint32_t value;

    bool operator==(const PortChange &other) const { return port == other.port && value == other.value; }
};

constexpr std::uint32_t LED_PORT = 1;
constexpr std::uint32_t LED_BIT = 1u << 18;
constexpr std::uint32_t LEFT_DIGIT_PORT = 2;
constexpr std::uint32_t RIGHT_DIGIT_PORT = 3;
constexpr std::uint32_t SWITCH_PORT = 0;
constexpr std::uint32_t SWITCH_1 = 1u << 4; // active low: counts up
constexpr std::uint32_t SWITCH_2 = 1u << 5; // active low: counts down
constexpr std::uint32_t SWITCH_3 = 1u << 6; // active high: resets the counter
constexpr std::uint32_t SWITCH_4 = 1u << 7; // active high: stops and starts the blinking
constexpr std::uint32_t DIP_PORT = 4;
constexpr std::uint32_t SEGMENT_POINT = 0x80;
// Every switch released, every DIP switch off, every output pin high (LED and segments dark).
BoardState powerOnState();

} // namespace nBoardSim
