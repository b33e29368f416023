// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the board showed, in the words of a failure report: "digits \"02\"", "LED off",
// "port 3 output 0xffffffa4", with why no more can come ("PinRelay ended (exit code 0)").
// Shared by every front end that reports a check that did not hold.

#include "ctl/BoardState.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ctl {

// "0x0000ffa4"
std::string hexText(std::uint32_t value);
// "\"text\""
std::string quoted(const std::string &text);

// `what`, followed by why the state can no longer change when it cannot.
std::string seenText(const BoardState::Snapshot &state, const std::string &what);
std::string digitsSeen(const BoardState::Snapshot &state);
std::string ledSeen(const BoardState::Snapshot &state);
std::string portSeen(const BoardState::Snapshot &state, int port);

class SerialLog;
// What a serial check looked for: "serial text \"READY\\x0d\\x0a\"".
std::string serialExpected(const std::string &bytes);
// What came on the serial line from position `from` on, as a failure shows it: its last
// SERIAL_SEEN_BYTES, escaped, and the bytes the simulation lost, if any.
std::string serialSeen(const SerialLog &log, std::uint64_t from);
constexpr std::size_t SERIAL_SEEN_BYTES = 200;

} // namespace ctl
