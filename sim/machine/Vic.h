// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's vectored interrupt controller (VIC_BASE), 32 channels. The peripherals hold their
// request lines with setLine() (level sensitive); the firmware may add soft interrupts. An enabled
// request goes to the core as FIQ when IntSelect says so, otherwise as IRQ by priority: VectPriority
// 0 (highest) to 15, then the lowest channel. Reading Address hands the firmware the vector of the
// IRQ to serve and puts it in service: from then on only IRQs of a strictly higher priority reach
// the core, until a write to Address ends the service. Services nest, at most one per priority.
//
// One thread: the machine's.

#include "sim/machine/Peripheral.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nBoardSim {

class Vic : public Peripheral
{
public:
    static constexpr unsigned CHANNEL_COUNT = 32;

    bool read(std::uint32_t offset, std::uint32_t &value) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    // The controller's power-on state. The request lines stay: the peripherals drive them.
    void reset() override;
    std::vector<std::uint8_t> save() const override; // request lines included
    bool load(const std::vector<std::uint8_t> &state) override;

    // Channel `channel`'s request line (timer 0 = 4, timer 1 = 5, UART 0 = 6). Channels from
    // CHANNEL_COUNT on are ignored.
    void setLine(unsigned channel, bool level);
    // An IRQ reaches the core: an enabled, pending channel not selected as FIQ, whose priority is
    // allowed by SWPriorityMask and higher than the one in service.
    bool irq() const;
    // An FIQ reaches the core: an enabled, pending channel selected as FIQ.
    bool fiq() const;

private:
    static constexpr std::size_t MAX_NESTING = 16; // one service per priority level
    static constexpr unsigned NO_CHANNEL = CHANNEL_COUNT;

    struct State
    {
        std::uint32_t lines = 0; // the request lines, as set by setLine
        std::uint32_t softInt = 0;
        std::uint32_t intSelect = 0; // 1 = FIQ
        std::uint32_t intEnable = 0;
        std::uint32_t swPriorityMask = 0xFFFF; // bit n: priority n may reach the core
        std::array<std::uint32_t, CHANNEL_COUNT> vectAddr{};
        std::array<std::uint8_t, CHANNEL_COUNT> vectPriority; // 0..15, 0 highest
        std::uint32_t lastAddress = 0;                         // what Address read last
        // Priorities in service, outermost first; each one higher (a lower value) than the last.
        std::array<std::uint8_t, MAX_NESTING> inService{};
        std::size_t inServiceCount = 0;

        State() { vectPriority.fill(15); }
    };

    std::uint32_t raw() const { return m_state.lines | m_state.softInt; }
    // The IRQ channel that Address would hand out now, or NO_CHANNEL.
    unsigned nextIrq() const;

    State m_state;
};

} // namespace nBoardSim
