// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A run's results as JUnit XML, as CI servers read it: one testcase per scenario; a failure names
// the step, its line, what was expected and what was seen, and carries the bridge's lines of the
// last seconds as system-out.

#include "ctl/ScenarioRunner.h"

#include <chrono>
#include <string>
#include <vector>

namespace ctl {

// Writes the report to path; false with the reason in *error when it cannot be written.
bool writeJUnitReport(const std::string &path, const std::vector<ScenarioResult> &results,
                      std::chrono::steady_clock::time_point runStart, std::string *error);

} // namespace ctl
