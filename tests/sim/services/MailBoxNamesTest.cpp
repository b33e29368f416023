// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/MailBoxNames.h"

#include <gtest/gtest.h>

#include <utility>

using namespace nBoardSim;

namespace {

// Checks the mapping between mail box names and port numbers, where -1 is the answer for a name
// that does not belong to the direction asked for.
TEST(MailBoxNames, InputAndOutputMailBoxesMapToTheirPorts)
{
    EXPECT_EQ(inputMailBoxNames().size(), 6u);
    // The match is exact in case and direction: the lower-case spelling gives -1, and so does port
    // 5, past the last port accepted.
    const std::pair<const char *, int> inputs[] = {
        {"HARDWARE.GPIO.DigitalIn", int(PORT_COUNT)},
        {"HARDWARE.FGPIO_0.DigitalIn", 0},
        {"HARDWARE.FGPIO_4.DigitalIn", 4},
        {"HARDWARE.FGPIO_5.DigitalIn", -1},
        {"HARDWARE.FGPIO_0.DigitalOut", -1},
        {"hardware.fgpio_0.digitalin", -1},
    };
    for (const auto &c : inputs)
        EXPECT_EQ(inputPortOf(c.first), c.second) << c.first;
    EXPECT_EQ(outputMailBoxName(3), "HARDWARE.FGPIO_3.DigitalOut");
    EXPECT_EQ(outputPortOf("HARDWARE.FGPIO_3.DigitalOut"), 3);
    EXPECT_EQ(outputPortOf("HARDWARE.FGPIO_3.DigitalIn"), -1);
}

} // namespace
