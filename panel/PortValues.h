#pragma once
// How port values map to the panel's indicators and how its switches make port values.
// Plain functions: the form only moves these values between widgets and the bridge.

#include <QtGlobal>

#include <array>

namespace PortValues {

constexpr int PORT_COUNT = 5;
constexpr int COLUMN_COUNT = 32;

// Input values set at start (and not sent): tact switches released, DIP switches off.
constexpr std::array<quint32, PORT_COUNT> INITIAL_INPUTS = {0xFFFFFF3Fu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                            0xFFFFFFFFu};

constexpr int TACT_PORT = 0;
constexpr int DIP_PORT = 4;
constexpr int LED_PORT = 1;
constexpr quint32 LED_BIT = 0x00040000u;
constexpr int LEFT_DIGIT_PORT = 2;
constexpr int RIGHT_DIGIT_PORT = 3;

// Status view column k (1..32) shows bit 32 - k: column 1 is bit 31, column 32 is bit 0.
constexpr int bitOfColumn(int column) { return COLUMN_COUNT - column; }
constexpr bool columnBit(quint32 value, int column) { return (value >> bitOfColumn(column)) & 1u; }

// The LED is lit (its image shown) while bit 18 of port 1 is 0.
constexpr bool ledLit(quint32 port1Value) { return (port1Value & LED_BIT) == 0; }

// The digits are active low: a 0 bit lights the segment.
constexpr int digitMask(quint32 portValue) { return static_cast<int>(~portValue & 0xFFu); }

// Tact switch buttons 1..4 (captions "4", "3", "2", "1"): the port 0 value after a press or release.
quint32 tactSwitch(quint32 port0Value, int button, bool pressed);

// DIP boxes CheckBox1..CheckBox8 (index 0..7): the whole port 4 value, active low.
quint32 dipSwitch(const std::array<bool, 8>& checked);

} // namespace PortValues
