// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the bridge ends: the broker first, so that no notification or delivery of the simulation
// reaches an object that is already gone, then the process.

namespace pinrelay {

// Ends the broker once the calls running on its threads are over; no new one starts. After
// giving way to another bridge nothing more is written, so that its ERROR line is the last one;
// on every other end the broker's at-exit warning follows as usual.
void endMiddleware(int exitCode);

// Ends the process from a thread other than the main one, which may still be reading and echoing
// input: the broker as above, standard output flushed, and no static object destroyed under
// the main thread's feet.
[[noreturn]] void endProcess(int exitCode);

} // namespace pinrelay
