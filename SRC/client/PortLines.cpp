// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/PortLines.h"

#include <cstdio>

namespace pinrelay {

namespace {

// The -1 doubles as the stop signal for the value loop in parseInputItem. Both letter cases count,
// so "fF" reads as 255.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDecimal(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool parseInputItem(const char *begin, const char *end, PortInput &input, std::string &problem)
{
    // Digits are checked by hand: the C library's conversions would also take a "+" sign, leading
    // blanks and "0x", none of which the panel ever sends.
    const char *p = begin;
    // An empty item has no byte to read, so p is compared with end first; the digit check below
    // then rejects it.
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    if (p == end || !isDecimal(*p)) {
        problem = "expected a decimal port number";
        return false;
    }
    std::int64_t port = 0;
    for (; p != end && isDecimal(*p); ++p) {
        port = port * 10 + (*p - '0');
        // One more than INT32_MAX passes here because the sign is applied later: "-2147483648" is
        // a valid 32-bit port. Testing after each digit also keeps the 64-bit sum from
        // overflowing, however long the run of digits.
        if (port > INT64_C(2147483648)) {
            problem = "port number out of range";
            return false;
        }
    }
    if (negative)
        port = -port;
    // Catches the one value the loop lets through too generously: 2147483648 without a "-".
    if (port > INT32_MAX) {
        problem = "port number out of range";
        return false;
    }
    // The length test comes first so that p[0] and p[1] are read only when both exist.
    if (end - p < 2 || p[0] != ':' || p[1] != '$') {
        problem = "expected \":$\" after the port number";
        return false;
    }
    p += 2;
    // Without this check "3:$" would pass the loop below with no digit read and count as value 0.
    if (p == end || hexDigit(*p) < 0) {
        problem = "expected a hexadecimal value";
        return false;
    }
    std::uint64_t value = 0;
    // For "3:$1F" the value goes from 1 to 1 * 16 + 15 = 31.
    for (int digit; p != end && (digit = hexDigit(*p)) >= 0; ++p) {
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // The limit is on the value, not on the number of digits: "$0000000001" is accepted,
        // "$100000000" is not.
        if (value > UINT32_MAX) {
            problem = "value does not fit 32 bits";
            return false;
        }
    }
    if (p != end) {
        problem = "unexpected characters after the value";
        return false;
    }
    // Both fields are written only after the last check, which is what keeps `input` unchanged on
    // every failure.
    input.port = static_cast<std::int32_t>(port);
    input.value = static_cast<std::uint32_t>(value);
    return true;
}

std::string printableLine(const std::string &line, std::size_t maxLength)
{
    std::string text;
    // The limit counts bytes of the input, so the result can be longer: an escape takes up to four
    // characters, and the "..." comes on top.
    const std::size_t shown = line.size() < maxLength ? line.size() : maxLength;
    for (std::size_t i = 0; i < shown; ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below; as unsigned they are copied unchanged.
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (shown < line.size())
        text += "...";
    return text;
}

std::string echoLine(const PortInput &input)
{
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "IN:%d:$%x\n", static_cast<int>(input.port),
                  static_cast<unsigned>(input.value));
    return buffer;
}

std::string outputLine(int port, std::uint32_t word)
{
    // Enough for any int: "-2147483648:$ffffffff\n" takes 22 characters and the closing NUL.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%d:$%08x\n", port, static_cast<unsigned>(word));
    return buffer;
}

} // namespace pinrelay
