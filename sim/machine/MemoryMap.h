// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's memory map: the contract firmware is written against.

#include <cstdint>

namespace nBoardSim {

constexpr std::uint32_t FLASH_BASE = 0x00000000;
constexpr std::uint32_t FLASH_SIZE = 512 * 1024;
constexpr std::uint32_t SRAM_BASE = 0x40000000;
constexpr std::uint32_t SRAM_SIZE = 64 * 1024;

// Fast GPIO: port n at GPIO_BASE + GPIO_PORT_STRIDE * n.
constexpr std::uint32_t GPIO_BASE = 0x3FFFC000;
constexpr std::uint32_t GPIO_PORT_STRIDE = 0x20;
constexpr std::uint32_t GPIO_RANGE_SIZE = 0x4000; // up to SRAM

// The peripheral bus: what nothing answers in these ranges warns and reads 0; anything outside
// every range aborts.
constexpr std::uint32_t APB_BASE = 0xE0000000;
constexpr std::uint32_t APB_SIZE = 0x200000;
constexpr std::uint32_t AHB_BASE = 0xFFE00000;
constexpr std::uint32_t AHB_SIZE = 0x200000;

constexpr std::uint32_t TIMER0_BASE = 0xE0004000;
constexpr std::uint32_t TIMER1_BASE = 0xE0008000;
constexpr std::uint32_t UART0_BASE = 0xE000C000;
constexpr std::uint32_t SYSCTL_BASE = 0xE01FC000;
constexpr std::uint32_t VIC_BASE = 0xFFFFF000;
constexpr std::uint32_t PERIPHERAL_BLOCK_SIZE = 0x4000; // each APB block
constexpr std::uint32_t VIC_BLOCK_SIZE = 0x1000;

// Interrupt controller channels.
constexpr unsigned VIC_CHANNEL_TIMER0 = 4;
constexpr unsigned VIC_CHANNEL_TIMER1 = 5;
constexpr unsigned VIC_CHANNEL_UART0 = 6;

// Clocks: one instruction per core cycle; the peripherals count at a quarter of it.
constexpr std::uint64_t CORE_CLOCK_HZ = 72000000;
constexpr std::uint64_t PERIPHERAL_CLOCK_HZ = 18000000;
constexpr std::uint64_t CORE_CYCLES_PER_PCLK = CORE_CLOCK_HZ / PERIPHERAL_CLOCK_HZ;

} // namespace nBoardSim
