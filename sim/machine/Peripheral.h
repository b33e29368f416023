// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace nBoardSim {

// One block of registers on the bus. Offsets are from the block's base and word aligned; a
// narrower access reaches the peripheral as a word access with `mask` naming the bits that the
// core wrote (0xFFFFFFFF for a word).
class Peripheral
{
public:
    virtual ~Peripheral() = default;

    // False when no register answers at `offset`: the bus then warns and reads 0.
    virtual bool read(std::uint32_t offset, std::uint32_t &value) = 0;
    // False when no register answers at `offset`: the bus then warns and ignores the write.
    virtual bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) = 0;
    // The power-on state.
    virtual void reset() = 0;
    // Everything a checkpoint needs to bring the block back exactly, as opaque bytes.
    virtual std::vector<std::uint8_t> save() const = 0;
    // False (and the state unchanged) when `state` is not what save() gave.
    virtual bool load(const std::vector<std::uint8_t> &state) = 0;
};

} // namespace nBoardSim
