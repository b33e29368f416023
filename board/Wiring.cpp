// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/Wiring.h"

namespace board {

// Translates between switch states and port values, with the header's helpers deciding which level
// means pressed.
std::uint32_t withTact(std::uint32_t port0Value, int n, bool pressed)
{
    if (!validTact(n))
        return port0Value;
    const bool high = pressed == tactActiveHigh(n);
    return high ? (port0Value | tactBit(n)) : (port0Value & ~tactBit(n));
}

bool tactPressed(std::uint32_t port0Value, int n)
{
    if (!validTact(n))
        return false;
    // A low bit means pressed for switches 1 and 2, released for 3 and 4.
    const bool high = (port0Value & tactBit(n)) != 0;
    return high == tactActiveHigh(n);
}

std::uint32_t dipPortValue(const std::array<bool, DIP_COUNT> &on)
{
    std::uint32_t mask = 0;
    for (int n = 1; n <= DIP_COUNT; ++n)
        if (on[static_cast<std::size_t>(n - 1)])
            mask |= dipBit(n);
    // DIP 1 alone gives mask 0x80 and value 0xFFFFFF7F.
    return ~mask;
}

} // namespace board
