// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Points in the bridge's life where an end-to-end test can hold it, to make an order of events
// happen for certain that would otherwise depend on timing. Without PINRELAY_TEST_GATES in the
// environment a point costs one look at a flag and does nothing.
//
// With PINRELAY_TEST_GATES naming a folder, reaching a point writes "test gate NAME reached" on
// standard error; while a file NAME exists in that folder the thread waits (for at most 30 s), then
// writes "test gate NAME passed".

namespace testgate {

constexpr const char *GATES_VARIABLE = "PINRELAY_TEST_GATES";

// Any thread.
void pass(const char *name);

} // namespace testgate
