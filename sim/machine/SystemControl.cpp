// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/SystemControl.h"

#include "sim/machine/StateBytes.h"

#include <iterator>

namespace nBoardSim {

namespace {

struct Register
{
    std::uint32_t offset; // from the block's base
    std::uint32_t powerOn;
};

// The registers that are kept as written; reads may add to them (see read()).
constexpr Register REGISTERS[] = {
    {0x000, 0},      // MAMCR: memory accelerator control
    {0x004, 0},      // MAMTIM: memory accelerator timing
    {0x040, 0},      // MEMMAP: memory map
    {0x080, 0},      // PLLCON: PLL control
    {0x084, 0},      // PLLCFG: PLL configuration
    {0x0C0, 0},      // PCON: power control
    {0x0C4, 0x03BE}, // PCONP: power enables
    {0x100, 0},      // VPBDIV: peripheral bus divider
    {0x104, 0},      // clock dividers and selects
    {0x108, 0},
    {0x10C, 0},
    {0x1A0, 0},      // SCS: system controls and status
    {0x1A8, 0},
    {0x1AC, 0},
};
// Indexes of the registers above that do more than read back.
constexpr int PLLCON = 3;
constexpr int PLLCFG = 4;
constexpr int PCON = 5;
constexpr int SCS = 11;

// Registers outside the table.
constexpr std::uint32_t PLLSTAT = 0x088; // read only, from PLLCON and PLLCFG
constexpr std::uint32_t PLLFEED = 0x08C; // write only, reads 0

constexpr std::uint32_t PLLCON_ENABLE = 1u << 0;
constexpr std::uint32_t PLLCON_CONNECT = 1u << 1;
constexpr std::uint32_t PLLSTAT_CONFIG = 0x7FFF;
constexpr std::uint32_t PLLSTAT_ENABLED = 1u << 24;
constexpr std::uint32_t PLLSTAT_CONNECTED = 1u << 25;
constexpr std::uint32_t PLLSTAT_LOCKED = 1u << 26;
constexpr std::uint32_t PCON_SLEEP = 0x3; // idle, power-down
constexpr std::uint32_t SCS_OSCILLATOR_READY = 1u << 6;

constexpr char STATE_TAG[] = "SYS1";

} // namespace

SystemControl::SystemControl()
{
    reset();
}

int SystemControl::indexOf(std::uint32_t offset)
{
    static_assert(std::size(REGISTERS) == REGISTER_COUNT);
    for (std::size_t i = 0; i < REGISTER_COUNT; ++i)
        if (REGISTERS[i].offset == offset)
            return static_cast<int>(i);
    return -1;
}

bool SystemControl::read(std::uint32_t offset, std::uint32_t &value)
{
    if (offset == PLLSTAT) {
        const std::uint32_t control = m_registers[PLLCON];
        value = (m_registers[PLLCFG] & PLLSTAT_CONFIG)
                | (control & PLLCON_ENABLE ? PLLSTAT_ENABLED | PLLSTAT_LOCKED : 0) // locks at once
                | (control & PLLCON_CONNECT ? PLLSTAT_CONNECTED : 0);
        return true;
    }
    if (offset == PLLFEED) {
        value = 0;
        return true;
    }
    const int index = indexOf(offset);
    if (index < 0)
        return false;
    value = m_registers[index];
    if (index == SCS)
        value |= SCS_OSCILLATOR_READY;
    return true;
}

bool SystemControl::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    if (offset == PLLSTAT || offset == PLLFEED) // the feed sequence is not needed here
        return true;
    const int index = indexOf(offset);
    if (index < 0)
        return false;
    m_registers[index] = (m_registers[index] & ~mask) | (value & mask);
    return true;
}

void SystemControl::reset()
{
    for (std::size_t i = 0; i < REGISTER_COUNT; ++i)
        m_registers[i] = REGISTERS[i].powerOn;
}

std::vector<std::uint8_t> SystemControl::save() const
{
    StateWriter writer(STATE_TAG);
    for (std::uint32_t value : m_registers)
        writer.u32(value);
    return writer.take();
}

bool SystemControl::load(const std::vector<std::uint8_t> &state)
{
    StateReader reader(state, STATE_TAG);
    std::array<std::uint32_t, REGISTER_COUNT> loaded;
    for (std::uint32_t &value : loaded)
        value = reader.u32();
    if (!reader.finished())
        return false;
    m_registers = loaded;
    return true;
}

bool SystemControl::idleRequested() const
{
    return (m_registers[PCON] & PCON_SLEEP) != 0;
}

void SystemControl::wakeUp()
{
    m_registers[PCON] &= ~PCON_SLEEP;
}

} // namespace nBoardSim
