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

enum class LineKind
{
    Blank,    // only white space: skipped silently, as the pattern's white-space skip would
    Input,    // "%d:$%x"
    Malformed // anything else: reported and skipped
};

// Parses one input line ("3:$FF", CR LF tolerated). White space before the port is skipped and
// text after the value is ignored; a value must fit 32 bits.
LineKind parseInputLine(const std::string &line, PortInput &input, std::string &problem);

// A line as it may be quoted in a one-line report: control characters (the panel's CR among
// them) written as \r, \t or \xHH, since a receiver splitting on CR would otherwise see two
// lines; anything beyond maxLength characters of the line is cut and marked with "...".
std::string printableLine(const std::string &line, std::size_t maxLength = 80);

// "IN:3:$ff\n"
std::string echoLine(const PortInput &input);
// "3:$000000ff\n"
std::string outputLine(int port, std::uint32_t word);

} // namespace pinrelay
