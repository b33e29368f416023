// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's report of a checkpoint, restore or restart of its simulation, one line on its
// standard output in order with the port lines, so that a front end can record the step where it
// happened. Only a bridge started with PINRELAY_REPORT_STEPS=1 writes them:
//   "Checkpoint made: NAME"      after a checkpoint was made
//   "Checkpoint restored: NAME"  after a checkpoint was restored
//   "Simulation restarted."      after a plain restart
// In NAME a backslash is written "\\" and a control character "\xhh", so a name stays one line.

#include <optional>
#include <string>
#include <string_view>

namespace board {

enum class SessionStepKind { Checkpoint, Restore, Restart };

struct SessionStep
{
    SessionStepKind kind = SessionStepKind::Restart;
    std::string name; // the checkpoint's name; empty for a restart
};

// Set to "1" in the bridge's environment, PinRelay reports every finished step.
constexpr const char *REPORT_STEPS_VARIABLE = "PINRELAY_REPORT_STEPS";

// The report line, without line end.
std::string sessionStepLine(const SessionStep &step);
// A report line (a trailing CR is ignored); anything else gives nothing.
std::optional<SessionStep> parseSessionStepLine(std::string_view line);

} // namespace board
