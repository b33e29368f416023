// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The digits as text: one character per seven-segment digit, decoded from its lit segments.

#include <cstdint>
#include <string>

namespace board {

// '0'-'9', 'A' 'b' 'C' 'd' 'E' 'F', '-' for the middle segment alone, ' ' for a dark digit and
// '?' for any other shape. The point (bit 7) is ignored here.
char segmentChar(std::uint8_t litMask);

// The character, followed by "." when the point is lit.
std::string digitText(std::uint8_t litMask);

// Both digits from the output values of ports 2 (left) and 3 (right), e.g. "03" or "4.0.".
std::string digitsText(std::uint32_t leftPortValue, std::uint32_t rightPortValue);

} // namespace board
