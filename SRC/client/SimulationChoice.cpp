// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/SimulationChoice.h"

#include "SRC/client/PortLines.h"

#include <cstdio>
#include <cstdlib>

namespace pinrelay {

std::optional<std::int32_t> parseSimulationPid(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    // Empty text and text of blanks alone end here, so `last` below is a valid position.
    if (first == std::string::npos)
        return std::nullopt;
    const std::size_t last = text.find_last_not_of(" \t");
    std::int64_t pid = 0;
    for (std::size_t i = first; i <= last; ++i) {
        // Blanks are skipped only at the ends: "12 34" fails at the inner blank, and "-5" or "+5"
        // at the sign.
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        pid = pid * 10 + (text[i] - '0');
        if (pid > INT32_MAX)
            return std::nullopt;
    }
    // Zero is left to refuse, in forms such as "0" or "000".
    if (pid < 1)
        return std::nullopt;
    return static_cast<std::int32_t>(pid);
}

SimulationWanted configuredSimulation()
{
    const char *configured = std::getenv(SIMULATION_PID_VARIABLE);
    // A variable set to empty text counts as unset and is no error.
    if (!configured || !*configured)
        return SimulationWanted{};
    const std::optional<std::int32_t> pid = parseSimulationPid(configured);
    if (!pid) {
        std::fprintf(stderr, "FATAL ERROR: %s=\"%s\" is not a process id.\n", SIMULATION_PID_VARIABLE,
                     printableLine(configured).c_str());
        std::exit(EXIT_BAD_SIMULATION_PID);
    }
    return SimulationWanted{*pid, true, std::string()};
}

} // namespace pinrelay
