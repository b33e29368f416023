// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How port values map to the panel's indicators and how its switches make port values.
// Plain functions: the form only moves these values between widgets and the bridge.

#include "board/Wiring.h"

#include <QtGlobal>

#include <array>

namespace PortValues {

constexpr int PORT_COUNT = board::PORT_COUNT;
constexpr int COLUMN_COUNT = 32;

// The board's wiring lives in the shared board library; these are its names in the form.
constexpr std::array<quint32, PORT_COUNT> INITIAL_INPUTS = board::INITIAL_INPUTS;

constexpr int TACT_PORT = board::TACT_PORT;
constexpr int DIP_PORT = board::DIP_PORT;
constexpr int LED_PORT = board::LED_PORT;
constexpr quint32 LED_BIT = board::LED_BIT;
constexpr int LEFT_DIGIT_PORT = board::LEFT_DIGIT_PORT;
constexpr int RIGHT_DIGIT_PORT = board::RIGHT_DIGIT_PORT;

// Status view column k (1..32) shows bit 32 - k: column 1 is bit 31, column 32 is bit 0.
constexpr int bitOfColumn(int column) { return COLUMN_COUNT - column; }
constexpr bool columnBit(quint32 value, int column) { return (value >> bitOfColumn(column)) & 1u; }

constexpr bool ledLit(quint32 port1Value) { return board::ledLit(port1Value); }
constexpr int digitMask(quint32 portValue) { return board::digitMask(portValue); }

// Tact switch buttons 1..4 (captions "4", "3", "2", "1"): the port 0 value after a press or release.
quint32 tactSwitch(quint32 port0Value, int button, bool pressed);

// DIP boxes CheckBox1..CheckBox8 (index 0..7): the whole port 4 value, active low.
quint32 dipSwitch(const std::array<bool, 8>& checked);

} // namespace PortValues
