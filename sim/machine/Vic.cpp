// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Vic.h"

#include "sim/machine/StateBytes.h"

namespace nBoardSim {

namespace {

// Registers, from the controller's base.
constexpr std::uint32_t IRQ_STATUS = 0x000;
constexpr std::uint32_t FIQ_STATUS = 0x004;
constexpr std::uint32_t RAW_INTR = 0x008;
constexpr std::uint32_t INT_SELECT = 0x00C;
constexpr std::uint32_t INT_ENABLE = 0x010;
constexpr std::uint32_t INT_EN_CLR = 0x014;
constexpr std::uint32_t SOFT_INT = 0x018;
constexpr std::uint32_t SOFT_INT_CLEAR = 0x01C;
constexpr std::uint32_t SW_PRIORITY_MASK = 0x024;
constexpr std::uint32_t VECT_ADDR0 = 0x100;     // VectAddr0..31, a word apart
constexpr std::uint32_t VECT_PRIORITY0 = 0x200; // VectPriority0..31, a word apart
constexpr std::uint32_t ADDRESS = 0xF00;

constexpr std::uint32_t PRIORITY_BITS = 0xF;
constexpr std::uint32_t SW_PRIORITY_MASK_BITS = 0xFFFF;

constexpr char STATE_TAG[] = "VIC1";

std::uint32_t merged(std::uint32_t old, std::uint32_t value, std::uint32_t mask)
{
    // Bits outside the mask keep their old value: old 0x11223344, value 0xAA, mask 0xFF gives
    // 0x112233AA.
    return (old & ~mask) | (value & mask);
}

// The channel of a per-channel register at `offset` in the table starting at `first`, or -1.
int channelAt(std::uint32_t offset, std::uint32_t first)
{
    // The lower bound is tested first because the subtraction below is unsigned. For the table at
    // 0x100, offset 0x17C is channel 31, while 0x180 and the unaligned 0x102 give -1.
    if (offset < first || offset >= first + 4 * Vic::CHANNEL_COUNT || offset % 4 != 0)
        return -1;
    return static_cast<int>((offset - first) / 4);
}

} // namespace

bool Vic::read(std::uint32_t offset, std::uint32_t &value)
{
    switch (offset) {
    case IRQ_STATUS:
        // Priorities play no part here, so a request can show in this status while irq() is false
        // because the mask or a service in progress holds it back.
        value = raw() & m_state.intEnable & ~m_state.intSelect;
        return true;
    case FIQ_STATUS:
        value = raw() & m_state.intEnable & m_state.intSelect;
        return true;
    case RAW_INTR:
        value = raw();
        return true;
    case INT_SELECT:
        value = m_state.intSelect;
        return true;
    case INT_ENABLE:
        value = m_state.intEnable;
        return true;
    case INT_EN_CLR:
    case SOFT_INT_CLEAR: // write only
        value = 0;
        return true;
    case SOFT_INT:
        value = m_state.softInt;
        return true;
    case SW_PRIORITY_MASK:
        value = m_state.swPriorityMask;
        return true;
    case ADDRESS: {
        // Reading Address changes state: each read that finds a channel starts a service, which
        // needs its own write to Address to end it.
        const unsigned channel = nextIrq();
        if (channel != NO_CHANNEL) {
            // The push stays within the array because nextIrq() only returns priorities strictly
            // below the last entry, and 0 to 15 allows 16 such steps. The priority is copied, so a
            // later VectPriority write does not alter the level in service.
            m_state.inService[m_state.inServiceCount++] = m_state.vectPriority[channel];
            m_state.lastAddress = m_state.vectAddr[channel];
        }
        // With no channel to serve, the read repeats the previous vector and starts no service.
        value = m_state.lastAddress;
        return true;
    }
    default:
        break;
    }
    if (const int channel = channelAt(offset, VECT_ADDR0); channel >= 0) {
        value = m_state.vectAddr[channel];
        return true;
    }
    if (const int channel = channelAt(offset, VECT_PRIORITY0); channel >= 0) {
        value = m_state.vectPriority[channel];
        return true;
    }
    return false;
}

bool Vic::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    // For the set and clear registers only written ones count and zeros change nothing: IntEnable
    // 0x30 with 0x10 written to IntEnClr leaves 0x20.
    const std::uint32_t ones = value & mask;
    switch (offset) {
    case IRQ_STATUS:
    case FIQ_STATUS:
    case RAW_INTR: // read only
        return true;
    case INT_SELECT:
        m_state.intSelect = merged(m_state.intSelect, value, mask);
        return true;
    case INT_ENABLE:
        m_state.intEnable |= ones;
        return true;
    case INT_EN_CLR:
        m_state.intEnable &= ~ones;
        return true;
    case SOFT_INT:
        m_state.softInt |= ones;
        return true;
    case SOFT_INT_CLEAR:
        m_state.softInt &= ~ones;
        return true;
    case SW_PRIORITY_MASK:
        m_state.swPriorityMask = merged(m_state.swPriorityMask, value, mask) & SW_PRIORITY_MASK_BITS;
        return true;
    case ADDRESS:
        // The value written is ignored; the innermost service ends and the one below it sets the
        // level again. With none in service the count must stay at 0, as it is unsigned.
        if (m_state.inServiceCount > 0)
            --m_state.inServiceCount;
        return true;
    default:
        break;
    }
    if (const int channel = channelAt(offset, VECT_ADDR0); channel >= 0) {
        m_state.vectAddr[channel] = merged(m_state.vectAddr[channel], value, mask);
        return true;
    }
    if (const int channel = channelAt(offset, VECT_PRIORITY0); channel >= 0) {
        std::uint8_t &priority = m_state.vectPriority[channel];
        // Cutting to 0 to 15 keeps the shifts by priority in nextIrq() in range and the nesting
        // within MAX_NESTING.
        priority = static_cast<std::uint8_t>(merged(priority, value, mask) & PRIORITY_BITS);
        return true;
    }
    return false;
}

void Vic::reset()
{
    // Kept aside because the assignment below replaces the whole state, services in progress
    // included.
    const std::uint32_t lines = m_state.lines;
    m_state = State();
    m_state.lines = lines;
}

std::vector<std::uint8_t> Vic::save() const
{
    StateWriter writer(STATE_TAG);
    writer.u32(m_state.lines);
    writer.u32(m_state.softInt);
    writer.u32(m_state.intSelect);
    writer.u32(m_state.intEnable);
    writer.u32(m_state.swPriorityMask);
    for (unsigned channel = 0; channel < CHANNEL_COUNT; ++channel) {
        writer.u32(m_state.vectAddr[channel]);
        writer.u8(m_state.vectPriority[channel]);
    }
    writer.u32(m_state.lastAddress);
    writer.u8(static_cast<std::uint8_t>(m_state.inServiceCount));
    // Only the live entries are written, outermost first, the order that load() checks.
    for (std::size_t i = 0; i < m_state.inServiceCount; ++i)
        writer.u8(m_state.inService[i]);
    return writer.take();
}

bool Vic::load(const std::vector<std::uint8_t> &state)
{
    StateReader reader(state, STATE_TAG);
    // Filled apart from m_state and copied over only at the end, so a refused state changes
    // nothing.
    State loaded;
    loaded.lines = reader.u32();
    loaded.softInt = reader.u32();
    loaded.intSelect = reader.u32();
    loaded.intEnable = reader.u32();
    loaded.swPriorityMask = reader.u32();
    reader.require((loaded.swPriorityMask & ~SW_PRIORITY_MASK_BITS) == 0);
    for (unsigned channel = 0; channel < CHANNEL_COUNT; ++channel) {
        loaded.vectAddr[channel] = reader.u32();
        loaded.vectPriority[channel] = reader.u8();
        reader.require(loaded.vectPriority[channel] <= PRIORITY_BITS);
    }
    loaded.lastAddress = reader.u32();
    loaded.inServiceCount = reader.u8();
    reader.require(loaded.inServiceCount <= MAX_NESTING);
    for (std::size_t i = 0; i < loaded.inServiceCount && i < MAX_NESTING; ++i) {
        loaded.inService[i] = reader.u8();
        // Strictly falling values are what nextIrq() relies on when it looks at the last entry
        // alone.
        reader.require(loaded.inService[i] <= PRIORITY_BITS
                       && (i == 0 || loaded.inService[i] < loaded.inService[i - 1]));
    }
    if (!reader.finished())
        return false;
    m_state = loaded;
    return true;
}

void Vic::setLine(unsigned channel, bool level)
{
    // Shifting a 32-bit value by 32 or more is undefined, so this test must come before the
    // shifts.
    if (channel >= CHANNEL_COUNT)
        return;
    if (level)
        m_state.lines |= 1u << channel;
    else
        m_state.lines &= ~(1u << channel);
}

unsigned Vic::nextIrq() const
{
    const std::uint32_t requests = raw() & m_state.intEnable & ~m_state.intSelect;
    // Priorities that may reach the core: allowed by the mask and above the one in service.
    std::uint32_t allowed = m_state.swPriorityMask;
    // Keeps only the bits below the priority in service: 5 gives (1 << 5) - 1 = 0x1F, priorities 0
    // to 4, and 0 gives an empty mask, so nothing can interrupt it.
    if (m_state.inServiceCount > 0)
        allowed &= (1u << m_state.inService[m_state.inServiceCount - 1]) - 1;
    unsigned best = NO_CHANNEL;
    for (unsigned channel = 0; channel < CHANNEL_COUNT; ++channel) {
        const unsigned priority = m_state.vectPriority[channel];
        // The strict comparison lets the lowest channel win a tie: channels 4 and 6 at priority 3
        // give 4, but channel 9 at priority 1 beats both.
        if ((requests >> channel & 1) && (allowed >> priority & 1)
            && (best == NO_CHANNEL || priority < m_state.vectPriority[best]))
            best = channel;
    }
    return best;
}

bool Vic::irq() const
{
    // Asking starts no service, so this may be called any number of times between reads of
    // Address.
    return nextIrq() != NO_CHANNEL;
}

bool Vic::fiq() const
{
    // FIQs bypass priorities, SWPriorityMask and the services in progress.
    return (raw() & m_state.intEnable & m_state.intSelect) != 0;
}

} // namespace nBoardSim
