// SPDX-License-Identifier: GPL-3.0-or-later
// What waits for the serial line's client: taken whole in messages of a bounded size, the oldest
// dropped past the bound and counted only while a client listened.

#include "sim/services/SerialOutlet.h"
#include "sim/services/MailBoxNames.h"

#include "extapps/Message.h"
#include "extapps/SerialMessage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace nBoardSim;

namespace {

struct Taken
{
    std::uint32_t lost = 0;
    std::string bytes;
};

Taken decode(const std::string &raw)
{
    Taken taken;
    std::unique_ptr<vlmExtApps::Message> message = vlmExtApps::Message::fromRaw(raw);
    std::string problem;
    EXPECT_TRUE(vlmExtApps::readSerialOutMessage(*message, &taken.lost, &taken.bytes, &problem)) << problem;
    return taken;
}

TEST(SerialOutlet, TakesWhatWaitsInOrderInBoundedMessages)
{
    SerialOutlet outlet;
    EXPECT_EQ(outlet.take(), "");
    EXPECT_EQ(decode(outlet.take(true)).bytes, ""); // the first message tells the line is there
    outlet.push("READY\r\n", true);
    outlet.push(std::string("\0\xff", 2), true);
    EXPECT_EQ(decode(outlet.take()).bytes, std::string("READY\r\n\0\xff", 9));
    EXPECT_EQ(outlet.take(), "");

    const std::string big(vlmExtApps::SERIAL_MAX_MESSAGE_BYTES + 10, 'b');
    outlet.push(big, true);
    EXPECT_EQ(decode(outlet.take()).bytes.size(), vlmExtApps::SERIAL_MAX_MESSAGE_BYTES);
    EXPECT_EQ(decode(outlet.take()).bytes, std::string(10, 'b'));
    EXPECT_EQ(outlet.waiting(), 0u);
}

TEST(SerialOutlet, DropsTheOldestPastItsBoundAndCountsWhatAListenerLost)
{
    for (const bool listened : {true, false}) {
        SCOPED_TRACE(listened);
        SerialOutlet outlet;
        const std::string piece(4096, 'x');
        for (std::size_t i = 0; i < SerialOutlet::BOUND / piece.size() + 3; ++i)
            outlet.push(piece, listened);
        outlet.push("END", listened);
        EXPECT_EQ(outlet.waiting(), SerialOutlet::BOUND);
        const Taken first = decode(outlet.take());
        EXPECT_EQ(first.lost, listened ? 3 * 4096u + 3 : 0u);
        std::string rest;
        for (std::string raw = outlet.take(); !raw.empty(); raw = outlet.take()) {
            const Taken next = decode(raw);
            EXPECT_EQ(next.lost, 0u);
            rest += next.bytes;
        }
        EXPECT_EQ(first.bytes.size() + rest.size(), SerialOutlet::BOUND);
        EXPECT_EQ(rest.substr(rest.size() - 4), "xEND");
    }
}

// What a client could not take waits for the next one, in front, with its count of lost bytes.
TEST(SerialOutlet, WhatCouldNotBeDeliveredWaitsAgainInFront)
{
    SerialOutlet outlet;
    const std::string piece(4096, 'x');
    for (std::size_t i = 0; i < SerialOutlet::BOUND / piece.size() + 1; ++i)
        outlet.push(piece, true);
    const std::string first = outlet.take();
    outlet.push("after", true);
    outlet.giveBack(first);
    EXPECT_EQ(outlet.waiting(), SerialOutlet::BOUND);
    std::uint32_t lost = 0;
    std::string all;
    for (std::string raw = outlet.take(); !raw.empty(); raw = outlet.take()) {
        const Taken taken = decode(raw);
        lost += taken.lost;
        all += taken.bytes;
    }
    // 4096 dropped at the push past the bound, 5 more when "after" and the given-back part met it.
    EXPECT_EQ(lost, 4096u + 5u);
    EXPECT_EQ(all.size(), SerialOutlet::BOUND);
    EXPECT_EQ(all.substr(all.size() - 6), "xafter");
}

TEST(SerialOutlet, TheSerialMailBoxesAreTheBoards)
{
    EXPECT_TRUE(isBoardInputMailBox(vlmExtApps::SERIAL_IN_MAILBOX));
    EXPECT_TRUE(isBoardInputMailBox("HARDWARE.FGPIO_2.DigitalIn"));
    EXPECT_FALSE(isBoardInputMailBox(vlmExtApps::SERIAL_OUT_MAILBOX));
    EXPECT_EQ(inputPortOf(vlmExtApps::SERIAL_IN_MAILBOX), -1);
    EXPECT_EQ(boardInputMailBoxNames().back(), "HARDWARE.UART_0.DataIn");
}

} // namespace
