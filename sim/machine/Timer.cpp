// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Timer.h"

#include "sim/machine/StateBytes.h"

#include <limits>

namespace nBoardSim {

namespace {

// Registers, from the timer's base.
constexpr std::uint32_t IR = 0x00;
constexpr std::uint32_t TCR = 0x04;
constexpr std::uint32_t TC = 0x08;
constexpr std::uint32_t PR = 0x0C;
constexpr std::uint32_t PC = 0x10;
constexpr std::uint32_t MCR = 0x14;
constexpr std::uint32_t MR0 = 0x18; // MR1..MR3 follow a word apart

constexpr std::uint32_t IR_BITS = 0xF;
constexpr std::uint32_t TCR_ENABLE = 1u << 0;
constexpr std::uint32_t TCR_RESET = 1u << 1;
constexpr std::uint32_t TCR_BITS = TCR_ENABLE | TCR_RESET;
constexpr std::uint32_t MCR_BITS = 0xFFF;
// MCR bits of one match register.
constexpr std::uint32_t MATCH_INTERRUPT = 1u << 0;
constexpr std::uint32_t MATCH_RESET = 1u << 1;
constexpr std::uint32_t MATCH_STOP = 1u << 2;

constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

constexpr char STATE_TAG[] = "TMR1";

std::uint32_t merged(std::uint32_t old, std::uint32_t value, std::uint32_t mask)
{
    return (old & ~mask) | (value & mask);
}

} // namespace

bool Timer::read(std::uint32_t offset, std::uint32_t &value)
{
    switch (offset) {
    case IR:
        value = m_state.ir;
        return true;
    case TCR:
        value = m_state.tcr;
        return true;
    case TC:
        value = m_state.tc;
        return true;
    case PR:
        value = m_state.pr;
        return true;
    case PC:
        value = m_state.pc;
        return true;
    case MCR:
        value = m_state.mcr;
        return true;
    default:
        if (offset >= MR0 && offset < MR0 + 4 * MATCH_COUNT && offset % 4 == 0) {
            value = m_state.mr[(offset - MR0) / 4];
            return true;
        }
        return false;
    }
}

bool Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const bool held = (m_state.tcr & TCR_RESET) != 0;
    switch (offset) {
    case IR:
        m_state.ir &= ~(value & mask);
        return true;
    case TCR:
        m_state.tcr = merged(m_state.tcr, value, mask) & TCR_BITS;
        if (m_state.tcr & TCR_RESET)
            m_state.tc = m_state.pc = 0;
        return true;
    case TC:
        if (!held)
            m_state.tc = merged(m_state.tc, value, mask);
        return true;
    case PR:
        m_state.pr = merged(m_state.pr, value, mask);
        return true;
    case PC:
        if (!held)
            m_state.pc = merged(m_state.pc, value, mask);
        return true;
    case MCR:
        m_state.mcr = merged(m_state.mcr, value, mask) & MCR_BITS;
        return true;
    default:
        if (offset >= MR0 && offset < MR0 + 4 * MATCH_COUNT && offset % 4 == 0) {
            std::uint32_t &mr = m_state.mr[(offset - MR0) / 4];
            mr = merged(mr, value, mask);
            return true;
        }
        return false;
    }
}

void Timer::reset()
{
    m_state = State();
}

std::vector<std::uint8_t> Timer::save() const
{
    StateWriter writer(STATE_TAG);
    writer.u32(m_state.ir);
    writer.u32(m_state.tcr);
    writer.u32(m_state.tc);
    writer.u32(m_state.pr);
    writer.u32(m_state.pc);
    writer.u32(m_state.mcr);
    for (std::uint32_t mr : m_state.mr)
        writer.u32(mr);
    return writer.take();
}

bool Timer::load(const std::vector<std::uint8_t> &state)
{
    StateReader reader(state, STATE_TAG);
    State loaded;
    loaded.ir = reader.u32();
    loaded.tcr = reader.u32();
    loaded.tc = reader.u32();
    loaded.pr = reader.u32();
    loaded.pc = reader.u32();
    loaded.mcr = reader.u32();
    for (std::uint32_t &mr : loaded.mr)
        mr = reader.u32();
    reader.require((loaded.ir & ~IR_BITS) == 0 && (loaded.tcr & ~TCR_BITS) == 0 && (loaded.mcr & ~MCR_BITS) == 0);
    reader.require(!(loaded.tcr & TCR_RESET) || (loaded.tc == 0 && loaded.pc == 0));
    if (!reader.finished())
        return false;
    m_state = loaded;
    return true;
}

bool Timer::counting() const
{
    return (m_state.tcr & TCR_BITS) == TCR_ENABLE;
}

bool Timer::resetsAt(std::uint32_t tc) const
{
    for (unsigned n = 0; n < MATCH_COUNT; ++n)
        if ((actionsOf(n) & MATCH_RESET) && m_state.mr[n] == tc)
            return true;
    return false;
}

std::uint64_t Timer::ticksToNextCount() const
{
    // PC counts up to PR; the tick that would take it past PR (or finds it there or beyond,
    // written so) counts TC.
    return m_state.pc >= m_state.pr ? 1 : std::uint64_t(m_state.pr - m_state.pc) + 1;
}

std::uint64_t Timer::countsToNextMatch() const
{
    // After the next count TC is `first`; from there it counts one by one up to the first match,
    // since only a match can reset it.
    const std::uint32_t first = nextTc();
    std::uint64_t best = 0;
    for (unsigned n = 0; n < MATCH_COUNT; ++n) {
        if (actionsOf(n) == 0)
            continue;
        const std::uint64_t counts = 1 + std::uint64_t(std::uint32_t(m_state.mr[n] - first));
        if (best == 0 || counts < best)
            best = counts;
    }
    return best;
}

void Timer::matched()
{
    for (unsigned n = 0; n < MATCH_COUNT; ++n) {
        if (m_state.mr[n] != m_state.tc)
            continue;
        if (actionsOf(n) & MATCH_INTERRUPT)
            m_state.ir |= 1u << n;
        if (actionsOf(n) & MATCH_STOP)
            m_state.tcr &= ~TCR_ENABLE;
    }
}

bool Timer::count(std::uint64_t counts)
{
    // Between matches TC just counts, so the loop goes from match to match. Within one call only
    // TC and IR change at a match (IR only gains bits), so once the timer is at a match in a state
    // it was in before, it repeats itself from there: whole repetitions are skipped. There are at
    // most four match values and five IR values on the way, so that happens within 20 matches.
    struct Visit
    {
        std::uint32_t tc;
        std::uint32_t ir;
        std::uint64_t countsLeft;
    };
    std::array<Visit, 20> visits;
    std::size_t visitCount = 0;

    while (counts > 0) {
        const std::uint64_t toMatch = countsToNextMatch();
        if (toMatch == 0 || counts < toMatch) {
            m_state.tc = nextTc() + std::uint32_t(counts - 1);
            return true;
        }
        m_state.tc = nextTc() + std::uint32_t(toMatch - 1);
        counts -= toMatch;
        matched();
        if (!(m_state.tcr & TCR_ENABLE))
            return false;

        std::size_t i = 0;
        while (i < visitCount && (visits[i].tc != m_state.tc || visits[i].ir != m_state.ir))
            ++i;
        if (i < visitCount) {
            counts %= visits[i].countsLeft - counts;
            visitCount = 0;
        } else if (visitCount < visits.size()) {
            visits[visitCount++] = Visit{m_state.tc, m_state.ir, counts};
        }
    }
    return true;
}

void Timer::advance(std::uint64_t pclkTicks)
{
    if (!counting() || pclkTicks == 0)
        return;
    const std::uint64_t first = ticksToNextCount();
    if (pclkTicks < first) {
        m_state.pc += std::uint32_t(pclkTicks);
        return;
    }
    // A count at tick `first`, then one every PR + 1 ticks.
    const std::uint64_t period = std::uint64_t(m_state.pr) + 1;
    const std::uint64_t rest = pclkTicks - first;
    m_state.pc = 0;
    if (count(1 + rest / period))
        m_state.pc = std::uint32_t(rest % period);
}

std::uint64_t Timer::ticksToNextEvent() const
{
    if (!counting())
        return NEVER;
    const std::uint64_t counts = countsToNextMatch();
    if (counts == 0)
        return NEVER;
    const std::uint64_t period = std::uint64_t(m_state.pr) + 1;
    const std::uint64_t first = ticksToNextCount();
    if ((counts - 1) > (NEVER - first) / period)
        return NEVER;
    return first + (counts - 1) * period;
}

} // namespace nBoardSim
