// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/EscapedText.h"

#include <cstdio>

namespace board {

// Copies text byte by byte, escaping backslashes, listed characters and control bytes.
std::string escapedText(std::string_view text, std::string_view alsoEscaped)
{
    std::string out;
    for (char c : text) {
        // Unsigned, so that bytes from 0x80 up cannot compare as negative and be taken for control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || alsoEscaped.find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace board
