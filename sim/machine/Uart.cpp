// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Uart.h"

#include "sim/machine/StateBytes.h"

namespace nBoardSim {

namespace {

// Registers, from the UART's base. With LCR's DLAB set, +0x00 and +0x04 are DLL and DLM.
constexpr std::uint32_t RBR_THR = 0x00;
constexpr std::uint32_t IER = 0x04;
constexpr std::uint32_t IIR_FCR = 0x08;
constexpr std::uint32_t LCR = 0x0C;
constexpr std::uint32_t LSR = 0x14;
constexpr std::uint32_t SCR = 0x1C;

constexpr std::uint8_t IER_RECEIVE = 0x01;
constexpr std::uint8_t IER_THRE = 0x02;
// Writes to IER are cut to these two bits and load() refuses others, so IER never holds a bit
// without an interrupt source behind it.
constexpr std::uint8_t IER_BITS = IER_RECEIVE | IER_THRE;
constexpr std::uint8_t IIR_NONE = 0x01;
constexpr std::uint8_t IIR_THRE = 0x02;
constexpr std::uint8_t IIR_RECEIVE = 0x04;
constexpr std::uint8_t IIR_FIFOS_ENABLED = 0xC0;
constexpr std::uint8_t FCR_CLEAR_RECEIVE = 0x02;
constexpr std::uint8_t LCR_DLAB = 0x80;
constexpr std::uint8_t LSR_DATA_READY = 0x01;
constexpr std::uint8_t LSR_THR_EMPTY = 0x20;
constexpr std::uint8_t LSR_TRANSMITTER_EMPTY = 0x40;

constexpr char STATE_TAG[] = "URT1";

// An 8-bit register after a write: only the byte lanes in `mask` change.
std::uint8_t merged(std::uint8_t old, std::uint32_t value, std::uint32_t mask)
{
    // Example: old 0x12, value 0xAB34, mask 0xFF00 gives 0xAB12, and the cast drops the upper
    // lanes, so the register keeps 0x12.
    return static_cast<std::uint8_t>((old & ~mask) | (value & mask));
}

} // namespace

// Reads can change state: RBR takes a byte out of the FIFO and IIR may acknowledge the THR empty
// interrupt.
bool Uart::read(std::uint32_t offset, std::uint32_t &value)
{
    switch (offset) {
    case RBR_THR:
        // With DLAB set the FIFO is left alone, so reading the divisor costs no received byte.
        value = dlab() ? m_state.dll : takeReceived();
        return true;
    case IER:
        value = dlab() ? m_state.dlm : m_state.ier;
        return true;
    case IIR_FCR:
        // Receive data hides a raised THR interrupt but leaves threRaised set, so a later IIR read
        // still reports it once the FIFO is drained. This read does not clear the receive
        // interrupt itself.
        if (receivePending()) {
            value = IIR_FIFOS_ENABLED | IIR_RECEIVE;
        } else if (threPending()) {
            value = IIR_FIFOS_ENABLED | IIR_THRE;
            m_state.threRaised = false;
        } else {
            value = IIR_FIFOS_ENABLED | IIR_NONE;
        }
        return true;
    case LCR:
        value = m_state.lcr;
        return true;
    case LSR:
        // Both transmitter bits are constant because a byte leaves within the THR write. The
        // result is 0x60 with an empty FIFO and 0x61 with data waiting.
        value = LSR_THR_EMPTY | LSR_TRANSMITTER_EMPTY | (m_state.received > 0 ? LSR_DATA_READY : 0);
        return true;
    case SCR:
        value = m_state.scr;
        return true;
    default:
        return false;
    }
}

bool Uart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const bool lowByte = (mask & 0xFF) != 0; // the write reaches the 8-bit register at all
    switch (offset) {
    case RBR_THR:
        if (dlab()) {
            m_state.dll = merged(m_state.dll, value, mask);
        } else if (lowByte) {
            m_state.threRaised = true; // sent at once: THR is empty again
            if (onTransmit)
                onTransmit(static_cast<std::uint8_t>(value));
        }
        return true;
    case IER:
        if (dlab()) {
            m_state.dlm = merged(m_state.dlm, value, mask);
        } else {
            // Compared with the old IER before it is stored: only a 0 to 1 change raises the
            // interrupt, so writing the same value again does not bring back one already
            // acknowledged.
            const std::uint8_t ier = merged(m_state.ier, value, mask) & IER_BITS;
            if ((ier & IER_THRE) && !(m_state.ier & IER_THRE))
                m_state.threRaised = true;
            m_state.ier = ier;
        }
        return true;
    case IIR_FCR:
        // FCR is not stored. Emptying the FIFO also drops the receive interrupt, which depends on
        // the byte count.
        if (value & mask & FCR_CLEAR_RECEIVE)
            m_state.head = m_state.received = 0;
        return true;
    case LCR:
        m_state.lcr = merged(m_state.lcr, value, mask);
        return true;
    case LSR: // read only
        return true;
    case SCR:
        m_state.scr = merged(m_state.scr, value, mask);
        return true;
    default:
        return false;
    }
}

void Uart::reset()
{
    // Received bytes and pending interrupts are lost. onTransmit lies outside State and stays
    // connected.
    m_state = State();
}

std::vector<std::uint8_t> Uart::save() const
{
    StateWriter writer(STATE_TAG);
    writer.u8(static_cast<std::uint8_t>(m_state.received));
    // Bytes are written oldest first and head is not saved. With head 14 and 3 bytes, slots 14, 15
    // and 0 are written, and load() puts them in slots 0 to 2 with head 0.
    for (std::size_t i = 0; i < m_state.received; ++i)
        writer.u8(m_state.fifo[(m_state.head + i) % RECEIVE_FIFO_SIZE]);
    writer.u8(m_state.ier);
    writer.u8(m_state.lcr);
    writer.u8(m_state.dll);
    writer.u8(m_state.dlm);
    writer.u8(m_state.scr);
    writer.flag(m_state.threRaised);
    return writer.take();
}

// Fields must be read in the order save() writes them. They go into a local State first, so a
// refused state leaves the UART as it was.
bool Uart::load(const std::vector<std::uint8_t> &state)
{
    StateReader reader(state, STATE_TAG);
    State loaded;
    loaded.received = reader.u8();
    reader.require(loaded.received <= RECEIVE_FIFO_SIZE);
    // The second bound keeps a bad count, say 200, from indexing past the array, whatever the
    // check above does.
    for (std::size_t i = 0; i < loaded.received && i < RECEIVE_FIFO_SIZE; ++i)
        loaded.fifo[i] = reader.u8();
    loaded.ier = reader.u8();
    reader.require((loaded.ier & ~IER_BITS) == 0);
    loaded.lcr = reader.u8();
    loaded.dll = reader.u8();
    loaded.dlm = reader.u8();
    loaded.scr = reader.u8();
    loaded.threRaised = reader.flag();
    if (!reader.finished())
        return false;
    m_state = loaded;
    return true;
}

bool Uart::receive(std::uint8_t byte)
{
    // When full, the new byte is refused and the older ones stay. Otherwise the free slot follows
    // the newest byte: head 14 with 3 bytes gives 17 % 16 = 1.
    if (m_state.received == RECEIVE_FIFO_SIZE)
        return false;
    m_state.fifo[(m_state.head + m_state.received) % RECEIVE_FIFO_SIZE] = byte;
    ++m_state.received;
    return true;
}

bool Uart::interruptPending() const
{
    return receivePending() || threPending();
}

bool Uart::dlab() const
{
    return (m_state.lcr & LCR_DLAB) != 0;
}

std::uint8_t Uart::takeReceived()
{
    // An empty FIFO reads as 0 and head stays put; LSR's data ready bit tells this from a received
    // zero.
    if (m_state.received == 0)
        return 0;
    const std::uint8_t byte = m_state.fifo[m_state.head];
    m_state.head = (m_state.head + 1) % RECEIVE_FIFO_SIZE;
    --m_state.received;
    return byte;
}

} // namespace nBoardSim
