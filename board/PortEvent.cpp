// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/PortEvent.h"

#include "board/Wiring.h"

#include <cstdio>

namespace board {

namespace {

// Turns bridge lines into port events and port values back into input lines. parseRelayLine strips
// a CR and picks the direction from the "IN:" prefix, then parsePortValue checks the fixed
// characters and parseHex reads the rest. A failure at any stage gives an empty result, never a
// partial event.
std::optional<std::uint32_t> parseHex(std::string_view digits)
{
    // Eight digits fill 32 bits exactly; a ninth would shift the first one out.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// "P:$hex" with P a single digit 0..4.
std::optional<PortEvent> parsePortValue(std::string_view text, Direction direction)
{
    // The size test comes first, so the indexing stays in range; the shortest form is like "0:$F".
    if (text.size() < 4 || text[0] < '0' || text[0] >= '0' + PORT_COUNT || text[1] != ':' || text[2] != '$')
        return std::nullopt;
    const std::optional<std::uint32_t> value = parseHex(text.substr(3));
    if (!value)
        return std::nullopt;
    return PortEvent{text[0] - '0', direction, *value};
}

} // namespace

std::optional<PortEvent> parseRelayLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.substr(0, 3) == "IN:")
        return parsePortValue(line.substr(3), Direction::In);
    return parsePortValue(line, Direction::Out);
}

std::string relayInputLine(int port, std::uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d:$%X", port, static_cast<unsigned>(value));
    return text;
}

} // namespace board
