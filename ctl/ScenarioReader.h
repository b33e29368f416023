// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads scenario files (YAML) and checks every step before anything runs.

#include "ctl/Scenario.h"

#include <optional>
#include <string>

namespace ctl {

// "FILE:LINE: what is wrong" (LINE counted from 1; 0 when the file as a whole is at fault).
struct ScenarioError
{
    std::string file;
    int line = 0;
    std::string what;

    std::string text() const;
};

// The scenario in `yaml`, which came from `file` (for messages); nothing and *error filled when
// it is not a valid scenario: unknown keys, wrong types and values out of range are errors.
std::optional<Scenario> parseScenario(const std::string &yaml, const std::string &file, ScenarioError *error);

// As parseScenario, for the file at path.
std::optional<Scenario> readScenarioFile(const std::string &path, ScenarioError *error);

// True for digit text as the board can show it: two digits of 0-9 A b C d E F, "-" or a blank,
// each optionally followed by ".".
bool validDigitText(const std::string &text);

} // namespace ctl
