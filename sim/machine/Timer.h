// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One of the board's two 32-bit timers (TIMER0_BASE, TIMER1_BASE), NXP style: a prescale counter
// PC counts peripheral clock ticks up to PR, then the timer counter TC counts one. Four match
// registers MR0..MR3 each may, per MCR, set an interrupt flag in IR, reset TC (TC goes to 0 on the
// next count instead of MRn + 1) or stop counting when TC becomes equal to them.
//
// Time only passes through advance(): the machine calls it with the ticks that went by and asks
// ticksToNextEvent() how far it may run before the timer needs it again.
//
// One thread: the machine's.

#include "sim/machine/Peripheral.h"

#include <array>
#include <cstdint>

namespace nBoardSim {

class Timer : public Peripheral
{
public:
    bool read(std::uint32_t offset, std::uint32_t &value) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    void reset() override;
    std::vector<std::uint8_t> save() const override;
    bool load(const std::vector<std::uint8_t> &state) override;

    // Lets `pclkTicks` peripheral clock ticks pass. Computed, not counted: the same state as that
    // many single ticks, at a cost that does not grow with the count.
    void advance(std::uint64_t pclkTicks);
    // Ticks until the next match that sets an interrupt flag, resets or stops (counted even when the
    // flag is already set); UINT64_MAX when the timer does not count or nothing can match, and for a
    // distance that does not fit (only 2^64 itself, with PR and the distance both at their maximum).
    std::uint64_t ticksToNextEvent() const;
    // Any IR bit set: the timer's line to the interrupt controller.
    bool interruptPending() const { return m_state.ir != 0; }

private:
    static constexpr unsigned MATCH_COUNT = 4;

    struct State
    {
        std::uint32_t ir = 0;  // bits 0-3: MR0-MR3 flags
        std::uint32_t tcr = 0; // bit 0 enable, bit 1 counter reset
        std::uint32_t tc = 0;
        std::uint32_t pr = 0;
        std::uint32_t pc = 0;
        std::uint32_t mcr = 0; // 3 bits per match register: interrupt, reset, stop
        std::array<std::uint32_t, MATCH_COUNT> mr{};
    };

    bool counting() const;
    // MCR's three bits for match register n.
    std::uint32_t actionsOf(unsigned n) const { return (m_state.mcr >> (3 * n)) & 7; }
    // The next count from TC == `tc` goes to 0 rather than tc + 1.
    bool resetsAt(std::uint32_t tc) const;
    // TC after the next count.
    std::uint32_t nextTc() const { return resetsAt(m_state.tc) ? 0 : m_state.tc + 1; }
    // Ticks until the next count of TC (1 to 2^32).
    std::uint64_t ticksToNextCount() const;
    // Counts of TC until it becomes equal to a match register that has an action; 0 when none can.
    std::uint64_t countsToNextMatch() const;
    // Counts TC `counts` times (the prescale counter is the caller's). False when a match stopped it.
    bool count(std::uint64_t counts);
    // TC has just become equal to one or more match registers.
    void matched();

    State m_state;
};

} // namespace nBoardSim
