// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The board's fast GPIO: the five ports FGPIO0..FGPIO4 as one block at GPIO_BASE, port n at
// GPIO_PORT_STRIDE * n. Per port: DIR (1 = output), MASK (1 = the bit is left alone by PIN, SET
// and CLR and reads 0 through PIN), PIN, SET and CLR. The board's side is setInput() for the levels
// on the pins and pins() / onPinsChanged for what the ports drive.
//
// One thread: the machine's. onPinsChanged runs on the caller's thread, inside the call that changed
// the pins.

#include "sim/machine/Peripheral.h"

#include <array>
#include <cstdint>
#include <functional>

namespace nBoardSim {

class Gpio : public Peripheral
{
public:
    static constexpr unsigned PORT_COUNT = 5;

    bool read(std::uint32_t offset, std::uint32_t &value) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    // The ports' power-on state. The inputs stay: they belong to the outside world.
    void reset() override;
    std::vector<std::uint8_t> save() const override; // inputs included
    bool load(const std::vector<std::uint8_t> &state) override;

    // The levels the board puts on port `port`'s pins (all high until first set). Ports from
    // PORT_COUNT on are ignored here and read 0 below.
    void setInput(unsigned port, std::uint32_t levels);
    std::uint32_t input(unsigned port) const;
    // What port `port` drives as the board sees it: the latch on output bits, 1 on input bits
    // (pulled up).
    std::uint32_t pins(unsigned port) const;
    // True once after the firmware read port `port`'s PIN since the last takeRead.
    bool takeRead(unsigned port);

    // Called after a write, reset() or load() that changed pins(port): once per changed port, in
    // port order, never when the value stayed the same.
    std::function<void(unsigned port, std::uint32_t pins)> onPinsChanged;

private:
    struct Port
    {
        std::uint32_t dir = 0;
        std::uint32_t mask = 0;
        std::uint32_t latch = 0;
        std::uint32_t input = 0xFFFFFFFF;
        bool read = false; // PIN read since the last takeRead
    };
    using Ports = std::array<Port, PORT_COUNT>;

    static std::uint32_t pinsOf(const Port &port) { return (port.latch & port.dir) | ~port.dir; }
    // Takes `ports` and reports the ports whose pins changed.
    void replacePorts(const Ports &ports);

    Ports m_ports;
};

} // namespace nBoardSim
