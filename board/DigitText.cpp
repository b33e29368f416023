// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/DigitText.h"

#include "board/Wiring.h"

namespace board {

// Reads seven-segment masks as text by table lookup. Each port value becomes a mask through
// digitMask, segmentChar finds its character, and digitText adds the point, so two digits give two
// to four characters.
char segmentChar(std::uint8_t litMask)
{
    struct Shape {
        std::uint8_t segments;
        char character;
    };
    // Both common forms of 7 and 9 (with and without the extra stroke) are accepted.
    static constexpr Shape SHAPES[] = {
        {0x3F, '0'}, {0x06, '1'}, {0x5B, '2'}, {0x4F, '3'}, {0x66, '4'}, {0x6D, '5'}, {0x7D, '6'},
        {0x07, '7'}, {0x27, '7'}, {0x7F, '8'}, {0x6F, '9'}, {0x67, '9'}, {0x77, 'A'}, {0x7C, 'b'},
        {0x39, 'C'}, {0x5E, 'd'}, {0x79, 'E'}, {0x71, 'F'}, {0x40, '-'}, {0x00, ' '},
    };
    // Bit 7 is the point and would spoil the match: 0xBF becomes 0x3F and reads '0', and digitText
    // tests the bit itself.
    const std::uint8_t segments = litMask & 0x7F;
    for (const Shape &shape : SHAPES)
        if (shape.segments == segments)
            return shape.character;
    return '?';
}

std::string digitText(std::uint8_t litMask)
{
    std::string text(1, segmentChar(litMask));
    if (litMask & 0x80)
        text += '.';
    return text;
}

std::string digitsText(std::uint32_t leftPortValue, std::uint32_t rightPortValue)
{
    return digitText(digitMask(leftPortValue)) + digitText(digitMask(rightPortValue));
}

} // namespace board
