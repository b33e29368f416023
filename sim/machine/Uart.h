// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's UART 0 (UART0_BASE), 16550 style. Bytes written to THR leave at once through
// onTransmit; bytes from outside come in through receive() into a 16-byte receive FIFO that the
// firmware reads from RBR. Interrupts: receive data available (IER bit 0) before THR empty (IER
// bit 1). The line settings (LCR, the divisor latch) are kept and read back but change nothing.
//
// One thread: the machine's. onTransmit runs on the caller's thread, inside the write to THR.

#include "sim/machine/Peripheral.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace nBoardSim {

class Uart : public Peripheral
{
public:
    static constexpr std::size_t RECEIVE_FIFO_SIZE = 16;

    bool read(std::uint32_t offset, std::uint32_t &value) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    void reset() override;
    std::vector<std::uint8_t> save() const override;
    bool load(const std::vector<std::uint8_t> &state) override;

    // A byte from outside into the receive FIFO; false (and the byte dropped) when it is full.
    bool receive(std::uint8_t byte);
    std::size_t receiveRoom() const { return RECEIVE_FIFO_SIZE - m_state.received; }
    // The UART's line to the interrupt controller.
    bool interruptPending() const;

    // Each byte written to THR (LCR's DLAB clear).
    std::function<void(std::uint8_t)> onTransmit;

private:
    struct State
    {
        std::array<std::uint8_t, RECEIVE_FIFO_SIZE> fifo{}; // received bytes, oldest at `head`
        std::size_t head = 0;
        std::size_t received = 0; // bytes in the FIFO
        std::uint8_t ier = 0;     // bits 0-1
        std::uint8_t lcr = 0;
        std::uint8_t dll = 0x01; // the divisor latch, as on NXP parts at power-on
        std::uint8_t dlm = 0;
        std::uint8_t scr = 0;
        // THR emptied (by a THR write, or IER bit 1 going from 0 to 1) and not yet reported by an
        // IIR read: the THR empty interrupt, when IER bit 1 is set.
        bool threRaised = false;
    };

    bool dlab() const;
    bool receivePending() const { return (m_state.ier & 0x01) && m_state.received > 0; }
    bool threPending() const { return (m_state.ier & 0x02) && m_state.threRaised; }
    std::uint8_t takeReceived();

    State m_state;
};

} // namespace nBoardSim
