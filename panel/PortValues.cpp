#include "PortValues.h"

namespace PortValues {

quint32 tactSwitch(quint32 port0Value, int button, bool pressed)
{
    struct Switch {
        quint32 bit;
        bool activeHigh;
    };
    // "4" and "3" are active high, "2" and "1" active low.
    static constexpr Switch SWITCHES[4] = {{0x80u, true}, {0x40u, true}, {0x20u, false}, {0x10u, false}};
    if (button < 1 || button > 4)
        return port0Value;
    const Switch& s = SWITCHES[button - 1];
    const bool high = pressed == s.activeHigh;
    return high ? (port0Value | s.bit) : (port0Value & ~s.bit);
}

quint32 dipSwitch(const std::array<bool, 8>& checked)
{
    quint32 mask = 0;
    for (int i = 0; i < 8; ++i)
        if (checked[static_cast<size_t>(i)])
            mask |= 1u << (7 - i);
    return ~mask;
}

} // namespace PortValues
