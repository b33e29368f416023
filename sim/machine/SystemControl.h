// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's system control block (SYSCTL_BASE): the registers common start-up code writes
// (memory accelerator, memory map, PLL, power, clock dividers), kept and read back so that it runs
// through. The PLL locks as soon as it is enabled, and the clocks stay what MemoryMap.h says
// whatever is written. What the machine acts on is PCON: idle (bit 0) or power-down (bit 1) make
// the core sleep until an interrupt.
//
// One thread: the machine's.

#include "sim/machine/Peripheral.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace nBoardSim {

class SystemControl : public Peripheral
{
public:
    SystemControl();

    bool read(std::uint32_t offset, std::uint32_t &value) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    void reset() override;
    std::vector<std::uint8_t> save() const override;
    bool load(const std::vector<std::uint8_t> &state) override;

    // The firmware asked the core to sleep until an interrupt: PCON bit 0 or 1 set.
    bool idleRequested() const;
    // An interrupt came: clears PCON bits 0 and 1.
    void wakeUp();

private:
    static constexpr std::size_t REGISTER_COUNT = 14;

    // The index in m_registers of the register at `offset`, or -1.
    static int indexOf(std::uint32_t offset);

    // The registers as written, in the order of the table in SystemControl.cpp.
    std::array<std::uint32_t, REGISTER_COUNT> m_registers;
};

} // namespace nBoardSim
