// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The port line protocol between the panel and the bridge, as plain functions.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pinrelay {

constexpr std::uint32_t TERMINATOR_VALUE = 0x9999;
constexpr int PORT_COUNT = 5;

struct PortInput
{
    std::int32_t port = 0;
    std::uint32_t value = 0;
};

// Parses one input item, a token without white space: "3:$FF". The port is decimal with an
// optional "-" (any 32-bit number: ports outside 0 to 4 are echoed but not posted), the value one
// or more hexadecimal digits that fit 32 bits. Anything else, trailing characters included, is
// rejected with a reason in `problem`; `input` is then left alone.
bool parseInputItem(const char *begin, const char *end, PortInput &input, std::string &problem);
inline bool parseInputItem(const std::string &token, PortInput &input, std::string &problem)
{
    return parseInputItem(token.data(), token.data() + token.size(), input, problem);
}

// Input as it may be quoted in a one-line report: control characters (the panel's CR and NUL
// among them) written as \r, \t or \xHH, since a receiver splitting on CR would otherwise see two
// lines; anything beyond maxLength characters is cut and marked with "...".
std::string printableLine(const std::string &line, std::size_t maxLength = 80);

// "IN:3:$ff\n"
std::string echoLine(const PortInput &input);
// "3:$000000ff\n"
std::string outputLine(int port, std::uint32_t word);

} // namespace pinrelay
