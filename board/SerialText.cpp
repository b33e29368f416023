// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/SerialText.h"

#include <cctype>
#include <cstdio>

namespace board {

namespace {

// Converts serial bytes to printable text and back. serialText walks the bytes, using
// utf8CharLength to decide whether a whole character can be copied or one byte must be written in
// hex through appendHex. serialBytes undoes the escapes, which works because serialText doubles
// each literal backslash.
void appendHex(std::string &out, unsigned char byte)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
    out += hex;
}

} // namespace

std::size_t utf8CharLength(std::string_view bytes)
{
    if (bytes.empty())
        return 0;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF are continuation bytes, so
    // they fall through to 0.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // No overlong forms and no surrogates.
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        // Below 0x90 the character would fit in three bytes; after 0xF4, anything above 0x8F would
        // pass U+10FFFF.
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        // The narrowed range applies to the second byte only; later ones take the full 0x80 to
        // 0xBF.
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

std::string serialText(std::string_view bytes, bool keepLineBreaks)
{
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (keepLineBreaks && byte == '\n') {
            out += '\n';
            ++i;
            continue;
        }
        // Only the CR is skipped here; the next round writes the LF.
        if (keepLineBreaks && byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (byte == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, byte);
            ++i;
            continue;
        }
        const std::size_t length = utf8CharLength(bytes.substr(i));
        if (length == 0) {
            // One byte is consumed, so decoding resumes right after it: E2 82 41 gives
            // "\xe2\x82A".
            appendHex(out, byte);
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

std::optional<std::string> serialBytes(std::string_view text, std::string *error)
{
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // The pair is consumed together, so an "x41" after it stays plain text.
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            ++i;
            continue;
        }
        const auto hexDigit = [&](std::size_t at) {
            return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));
        };
        if (i + 1 < text.size() && text[i + 1] == 'x' && hexDigit(i + 2) && hexDigit(i + 3)) {
            // Both digits were checked above, so stoi cannot throw.
            bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            // With the loop's own step this passes all four characters of the escape.
            i += 3;
            continue;
        }
        if (error)
            *error = "a backslash must begin \\\\ (a backslash) or \\xhh (a byte in hex), at \"" +
                     std::string(text.substr(i, 4)) + "\"";
        return std::nullopt;
    }
    return bytes;
}

} // namespace board
