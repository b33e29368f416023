// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Python arguments checked the way boardctl checks a scenario's steps: a wrong type is a
// TypeError, a value out of range a ValueError that says what is allowed and what was given.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pyboard {

// An int in low..high; `what` names it in the message ("switch must be 1 to 4, not 5").
long long integerArgument(pybind11::handle value, const std::string &what, long long low, long long high);
int portArgument(pybind11::handle port);
// A 32-bit value, shown in hex when out of range ("value must be 0 to 0xffffffff, not 0x100000000").
std::uint32_t wordArgument(pybind11::handle value, const std::string &what);
// An input value for a port: 32 bits, and never the value that ends the bridge.
std::uint32_t inputValueArgument(pybind11::handle value);
int switchArgument(pybind11::handle number);
// The DIP switches that are on, each 1..8 and once.
std::vector<int> dipArguments(pybind11::handle switches);
// Seconds as a float or int, 0 to a day.
std::chrono::milliseconds secondsArgument(pybind11::handle seconds, const std::string &what);
// Digit text as the board can show it ("03", "4.8.", "F ").
std::string digitsArgument(pybind11::handle text);
std::string checkpointNameArgument(pybind11::handle name);
// Serial data: a str (sent as UTF-8) or bytes-like; `what` names it. Empty is refused when
// `nonEmpty`.
std::string serialDataArgument(pybind11::handle data, const std::string &what, bool nonEmpty);

} // namespace pyboard
