// SPDX-License-Identifier: GPL-3.0-or-later
// Port messages delivered into the bridge's output mailboxes become "P:$xxxxxxxx" lines: one per
// data word, none for a bad message, and a bad message does not stop the bridge.

#include "RelayFixture.h"

namespace relaytest {
namespace {

struct Delivery
{
    std::string command; // BoardSim console
    int port;            // whose output mailbox receives it
    std::vector<std::string> lines;
    // The handler throws on the bad message: the simulation's call ends with a system exception.
    bool fails = false;
};

class RelayOutputTest : public RelayTest
{
protected:
    // Each delivery is waited for before the next, so the bridge's lines come in table order.
    template <std::size_t N>
    void deliverOneByOne(const Delivery (&deliveries)[N], std::vector<std::string> &expected)
    {
        for (const Delivery &delivery : deliveries) {
            const std::size_t mark = simulation().trace().mark();
            ASSERT_TRUE(simulation().command(delivery.command));
            const std::string mailBox = OUTPUT_MAILBOX[delivery.port];
            ASSERT_TRUE(simulation().trace().waitForExactLineSince(
                mark, delivery.fails ? "undelivered " + mailBox + " failed" : "delivered " + mailBox, DEADLINE))
                << delivery.command << "\n" << dump();
            expected.insert(expected.end(), delivery.lines.begin(), delivery.lines.end());
        }
    }
};

TEST_F(RelayOutputTest, OutputMessagesBecomeOneLinePerDataWord)
{
    startConnected();
    const Delivery deliveries[] = {
        {"send HARDWARE.FGPIO_1.DigitalOut u32:4 u32:0x12AB", 1, {"1:$000012ab"}},
        {"send HARDWARE.FGPIO_4.DigitalOut u32:8 u32:1 u32:2", 4, {"4:$00000001", "4:$00000002"}},
        {"send HARDWARE.FGPIO_4.DigitalOut u32:0", 4, {}},
        // A byte count that is not a multiple of four: whole words only.
        {"send HARDWARE.FGPIO_4.DigitalOut u32:6 u32:5", 4, {"4:$00000005"}},
        {"out 0 0xFFFFFFFF", 0, {"0:$ffffffff"}},
        {"out 3 0", 3, {"3:$00000000"}},
        {"send HARDWARE.FGPIO_2.DigitalOut u32:4 u32:0xA5", 2, {"2:$000000a5"}},
    };
    std::vector<std::string> expected;
    ASSERT_NO_FATAL_FAILURE(deliverOneByOne(deliveries, expected));
    ASSERT_TRUE(relay().out().waitForExactLine(expected.back(), DEADLINE)) << dump();
    EXPECT_EQ(relayLines(), expected);
}

TEST_F(RelayOutputTest, BadOutputMessagesDoNotStopTheBridge)
{
    startConnected();
    // Lines written before the message turned out bad stay written.
    const Delivery deliveries[] = {
        {"send HARDWARE.FGPIO_2.DigitalOut str:on", 2, {}, true},
        {"send HARDWARE.FGPIO_2.DigitalOut u32:8 u32:7 i32:8", 2, {"2:$00000007"}, true},
        {"send HARDWARE.FGPIO_3.DigitalOut u32:12 u32:9", 3, {"3:$00000009"}, true},
        {"send HARDWARE.FGPIO_1.DigitalOut", 1, {}, true},
        {"sendraw HARDWARE.FGPIO_0.DigitalOut FF", 0, {}, true},
        {"send HARDWARE.FGPIO_1.DigitalOut u32:4 u32:0x12AB", 1, {"1:$000012ab"}},
    };
    std::vector<std::string> expected;
    ASSERT_NO_FATAL_FAILURE(deliverOneByOne(deliveries, expected));
    ASSERT_TRUE(relay().out().waitForExactLine(expected.back(), DEADLINE)) << dump();
    EXPECT_EQ(relayLines(), expected);

    // Input still flows the other way, and the bridge is still the simulation's client.
    ASSERT_TRUE(relay().sendLine("3:$3"));
    EXPECT_TRUE(simulation().trace().waitForExactLine("posted HARDWARE.FGPIO_3.DigitalIn u32:4 u32:3", DEADLINE))
        << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value());
}

} // namespace
} // namespace relaytest
