// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Gpio.h"

#include "sim/machine/MemoryMap.h"
#include "sim/machine/StateBytes.h"

namespace nBoardSim {

namespace {

// Registers of each port, from the port's base.
constexpr std::uint32_t DIR = 0x00;
constexpr std::uint32_t MASK = 0x10;
constexpr std::uint32_t PIN = 0x14;
constexpr std::uint32_t SET = 0x18;
constexpr std::uint32_t CLR = 0x1C;

constexpr char STATE_TAG[] = "GPI1";

std::uint32_t merged(std::uint32_t old, std::uint32_t value, std::uint32_t mask)
{
    // Bits set in mask come from value, the rest stay as they were: old 0xFF00, value 0x1234 and
    // mask 0x00FF give 0xFF34. This is what lets a byte or halfword write leave its neighbours
    // alone.
    return (old & ~mask) | (value & mask);
}

} // namespace

bool Gpio::read(std::uint32_t offset, std::uint32_t &value)
{
    const std::uint32_t index = offset / GPIO_PORT_STRIDE;
    if (index >= PORT_COUNT)
        return false;
    Port &port = m_ports[index];
    switch (offset % GPIO_PORT_STRIDE) {
    case DIR:
        value = port.dir;
        return true;
    case MASK:
        value = port.mask;
        return true;
    case PIN:
        // Output bits read back the latch, input bits the outside levels, and masked bits 0. With
        // dir 0x0F, latch 0x05, input 0xF0 and mask 0x01 the result is 0xF4.
        value = ((port.latch & port.dir) | (port.input & ~port.dir)) & ~port.mask;
        // Only a PIN read sets the flag that takeRead() consumes; reading SET does not count as
        // looking at the inputs.
        port.read = true;
        return true;
    case SET:
        value = port.latch;
        return true;
    case CLR:
        value = 0;
        return true;
    default:
        return false;
    }
}

bool Gpio::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t index = offset / GPIO_PORT_STRIDE;
    if (index >= PORT_COUNT)
        return false;
    Port &port = m_ports[index];
    const std::uint32_t before = pinsOf(port);
    // DIR and MASK below use the plain bus mask instead, so a masked bit can still change
    // direction or be unmasked.
    const std::uint32_t reachable = mask & ~port.mask; // latch bits this write may change
    switch (offset % GPIO_PORT_STRIDE) {
    case DIR:
        port.dir = merged(port.dir, value, mask);
        break;
    case MASK:
        port.mask = merged(port.mask, value, mask);
        break;
    case PIN:
        port.latch = merged(port.latch, value, reachable);
        break;
    case SET:
        port.latch |= value & reachable;
        break;
    case CLR:
        port.latch &= ~(value & reachable);
        break;
    default:
        return false;
    }
    const std::uint32_t after = pinsOf(port);
    // Compared by effect, not by register: a latch change on an input bit, or any write to MASK,
    // leaves pinsOf() equal and reports nothing.
    if (after != before && onPinsChanged)
        onPinsChanged(index, after);
    return true;
}

void Gpio::reset()
{
    Ports ports;
    // Only the input levels carry over; the default Port supplies the rest, including a cleared
    // read flag.
    for (unsigned i = 0; i < PORT_COUNT; ++i)
        ports[i].input = m_ports[i].input;
    replacePorts(ports);
}

std::vector<std::uint8_t> Gpio::save() const
{
    StateWriter writer(STATE_TAG);
    for (const Port &port : m_ports) {
        writer.u32(port.dir);
        writer.u32(port.mask);
        writer.u32(port.latch);
        writer.u32(port.input);
        writer.flag(port.read);
    }
    return writer.take();
}

bool Gpio::load(const std::vector<std::uint8_t> &state)
{
    // Fields are read in the order save() wrote them, into a local array, so a refused state
    // leaves the live ports untouched and raises no callback.
    StateReader reader(state, STATE_TAG);
    Ports ports;
    for (Port &port : ports) {
        port.dir = reader.u32();
        port.mask = reader.u32();
        port.latch = reader.u32();
        port.input = reader.u32();
        port.read = reader.flag();
    }
    if (!reader.finished())
        return false;
    replacePorts(ports);
    return true;
}

void Gpio::replacePorts(const Ports &ports)
{
    // All old values are taken and all ports replaced before the first callback, so a handler that
    // asks for another port's pins already sees the new state.
    std::array<std::uint32_t, PORT_COUNT> before;
    for (unsigned i = 0; i < PORT_COUNT; ++i)
        before[i] = pinsOf(m_ports[i]);
    m_ports = ports;
    for (unsigned i = 0; i < PORT_COUNT; ++i) {
        const std::uint32_t after = pinsOf(m_ports[i]);
        if (after != before[i] && onPinsChanged)
            onPinsChanged(i, after);
    }
}

void Gpio::setInput(unsigned port, std::uint32_t levels)
{
    // No callback here: pinsOf() does not depend on the input levels.
    if (port < PORT_COUNT)
        m_ports[port].input = levels;
}

std::uint32_t Gpio::input(unsigned port) const
{
    return port < PORT_COUNT ? m_ports[port].input : 0;
}

std::uint32_t Gpio::pins(unsigned port) const
{
    return port < PORT_COUNT ? pinsOf(m_ports[port]) : 0;
}

bool Gpio::takeRead(unsigned port)
{
    if (port >= PORT_COUNT || !m_ports[port].read)
        return false;
    m_ports[port].read = false;
    return true;
}

} // namespace nBoardSim
