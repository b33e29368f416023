// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/Duration.h"

#include <cmath>
#include <cstdlib>

namespace ctl {

// Converts between duration text and whole milliseconds. parseDuration splits off the unit, checks
// the number's characters by hand and scales it, while formatDuration picks seconds or
// milliseconds by divisibility.
std::optional<Milliseconds> parseDuration(const std::string &text)
{
    std::string number;
    double scale;
    // "ms" has to be tested first, since "250ms" also ends in "s".
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0) {
        number = text.substr(0, text.size() - 2);
        scale = 1;
    } else if (text.size() > 1 && text.back() == 's') {
        number = text.substr(0, text.size() - 1);
        scale = 1000;
    } else {
        return std::nullopt;
    }
    // Digits with at most one point; no sign, exponent, blanks or hex that strtod would take.
    int points = 0;
    bool digit = false;
    for (char c : number) {
        if (c == '.')
            ++points;
        else if (c >= '0' && c <= '9')
            digit = true;
        else
            return std::nullopt;
    }
    if (!digit || points > 1)
        return std::nullopt;
    const double ms = std::strtod(number.c_str(), nullptr) * scale;
    // Fractions of a millisecond are refused, not rounded: "1.5s" gives 1500, but "0.5ms" gives
    // nothing.
    if (!std::isfinite(ms) || ms > 24.0 * 3600 * 1000 || ms != std::floor(ms))
        return std::nullopt;
    return Milliseconds(static_cast<long long>(ms));
}

std::string formatDuration(Milliseconds duration)
{
    const long long ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + "s";
    // 1500 becomes "1.5s", while 1250 needs two decimals and stays "1250ms".
    if (ms >= 1000 && ms % 100 == 0)
        return std::to_string(ms / 1000) + "." + std::to_string((ms % 1000) / 100) + "s";
    return std::to_string(ms) + "ms";
}

} // namespace ctl
