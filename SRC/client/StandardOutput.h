// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bridge's standard output, written from the main thread (echoes), the broker's threads (port
// output, step lines) and the thread that waits for a simulation (the waiting text and its dots).
// The waiting text stands on a line without its end; every line written after it must still begin
// a line of its own, or the panel would not read it.

#include <string>

namespace pinrelay {

// Whole lines ("...\n" each): written at once, after a line end when the waiting text or its dots
// left the line open. Any thread.
void writeLines(const std::string &lines);

// Text that leaves the line open (the waiting text, a dot). Any thread.
void writeOpenText(const std::string &text);

} // namespace pinrelay
