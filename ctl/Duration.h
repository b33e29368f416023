// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Durations as users write them: "250ms", "2s", "1.5s".

#include <chrono>
#include <optional>
#include <string>

namespace ctl {

using Milliseconds = std::chrono::milliseconds;

// A non-negative number followed by "ms" or "s"; at most 24 hours. Nothing for anything else.
std::optional<Milliseconds> parseDuration(const std::string &text);

// "250ms", "2s", "1.5s": the shortest form that reads back the same.
std::string formatDuration(Milliseconds duration);

} // namespace ctl
