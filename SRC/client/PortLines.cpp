#include "SRC/client/PortLines.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace pinrelay {

LineKind parseInputLine(const std::string &line, PortInput &input, std::string &problem)
{
    const char *p = line.c_str();
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '\0')
        return LineKind::Blank;

    const char *portStart = p;
    if (*p == '+' || *p == '-')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        problem = "expected a decimal port number";
        return LineKind::Malformed;
    }
    errno = 0;
    char *end = nullptr;
    const long port = std::strtol(portStart, &end, 10);
    if (errno == ERANGE || port < INT32_MIN || port > INT32_MAX) {
        problem = "port number out of range";
        return LineKind::Malformed;
    }
    p = end;
    if (p[0] != ':' || p[1] != '$') {
        problem = "expected \":$\" after the port number";
        return LineKind::Malformed;
    }
    p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) {
        problem = "expected a hexadecimal value";
        return LineKind::Malformed;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(p, &end, 16);
    if (errno == ERANGE || value > UINT32_MAX) {
        problem = "value does not fit 32 bits";
        return LineKind::Malformed;
    }
    input.port = static_cast<std::int32_t>(port);
    input.value = static_cast<std::uint32_t>(value);
    return LineKind::Input;
}

std::string printableLine(const std::string &line, std::size_t maxLength)
{
    std::string text;
    const std::size_t shown = line.size() < maxLength ? line.size() : maxLength;
    for (std::size_t i = 0; i < shown; ++i) {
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
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%d:$%08x\n", port, static_cast<unsigned>(word));
    return buffer;
}

} // namespace pinrelay
