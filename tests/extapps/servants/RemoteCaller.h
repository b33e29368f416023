// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A second process that calls the servants over loopback as the simulation does. It is this test
// program started again with REMOTE_CALLER_MODE as its first argument; it prints one line per call.

#include <string>
#include <vector>

namespace servants_test {

inline const char *const REMOTE_CALLER_MODE = "--remote-caller";

// Arguments: calls separated by ";", each "handler" SIOR RAW_HEX | "callback" SIOR |
// "processor" SIOR ARG... Prints one line per call: "code=N", for a processor
// "code=N result=R args=A|B|C", or "exception=NAME" when the broker raised one.
int runRemoteCaller(int argc, char **argv);

using RemoteCall = std::vector<std::string>;

// Makes the calls, in order, from one caller process (bounded in time) and returns its output.
std::string callRemotely(const std::vector<RemoteCall> &calls);

std::string toHex(const std::string &bytes);

} // namespace servants_test
