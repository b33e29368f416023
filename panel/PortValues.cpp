// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortValues.h"

namespace PortValues {

quint32 tactSwitch(quint32 port0Value, int button, bool pressed)
{
    // SpeedButton1..4 carry the captions "4", "3", "2", "1".
    if (button < 1 || button > board::TACT_COUNT)
        return port0Value;
    return board::withTact(port0Value, board::TACT_COUNT + 1 - button, pressed);
}

quint32 dipSwitch(const std::array<bool, 8>& checked)
{
    // CheckBox1 is DIP switch 1.
    return board::dipPortValue(checked);
}

} // namespace PortValues
