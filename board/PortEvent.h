// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Port lines of the bridge as events: an output value the board drove ("2:$ffffffc0") or an input
// value the bridge posted, seen through its echo ("IN:0:$ffffff2f").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace board {

enum class Direction { Out, In };

struct PortEvent
{
    int port = 0;
    Direction direction = Direction::Out;
    std::uint32_t value = 0;
};

// A port output line ("P:$" and 1 to 8 hex digits, P 0..4) or an input echo ("IN:P:$" and 1 to
// 8 hex digits, P 0..4); a trailing CR is ignored. Anything else, including the echo of a port
// the board does not have, gives nothing.
std::optional<PortEvent> parseRelayLine(std::string_view line);

// The bridge's input line for a port value, without line end: "%d:$%X" ("0:$FFFFFF2F").
std::string relayInputLine(int port, std::uint32_t value);

} // namespace board
