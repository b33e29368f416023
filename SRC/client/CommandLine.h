// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// PinRelay's command line. The panel starts it without arguments; a person may ask for the usage
// text or the version.

#include <optional>
#include <string>
#include <vector>

namespace pinrelay {

// Exit code for an argument PinRelay does not know.
constexpr int EXIT_USAGE = 2;

// The text of --help.
std::string usageText();
// The text of --version.
std::string versionText();

// Handles the arguments after the program name: nullopt when there are none and the bridge should
// run; otherwise the text has been printed (usage and version on standard output, an unknown
// argument on standard error) and the value is the exit code.
std::optional<int> handleCommandLine(const std::vector<std::string> &arguments);

} // namespace pinrelay
