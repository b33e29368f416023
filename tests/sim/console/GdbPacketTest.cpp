// SPDX-License-Identifier: GPL-3.0-or-later
// The framing of gdb's remote protocol: packets cut anywhere, checksums, acknowledgements, the
// interrupt byte, noise, the bound on a packet, and the hex and escape forms.

#include "sim/console/GdbPacket.h"

#include <gtest/gtest.h>

namespace nBoardSim {
namespace {

using Kind = GdbPacketReader::Event::Kind;

// Feeds bytes to the packet reader and compares the events that come out, then checks the codec
// helpers around it. A GdbPacketReader keeps a half-read packet between calls to feed, and feed
// appends to the caller's vector, so the tests that cut their input keep one reader and one vector
// across the calls, while independent cases start with a fresh reader. Most input is made by
// framePacket, so the literal frames in the first test anchor it: a mistake shared by framing and
// reading would otherwise cancel out.
std::vector<GdbPacketReader::Event> feedAll(GdbPacketReader &reader, const std::string &bytes)
{
    std::vector<GdbPacketReader::Event> events;
    reader.feed(bytes.data(), bytes.size(), events);
    return events;
}

TEST(GdbPacketTest, FramesCarryTheirChecksum)
{
    // The checksum is the sum of the payload bytes modulo 256 in two lower-case hex digits: 'O'
    // 0x4f plus 'K' 0x4b is 0x9a. The letters of qSupported add up to 0x437, of which 37 remains.
    EXPECT_EQ(framePacket("OK"), "$OK#9a");
    EXPECT_EQ(framePacket(""), "$#00");
    EXPECT_EQ(framePacket("qSupported"), "$qSupported#37");
}

TEST(GdbPacketTest, APacketCutAnywhereComesOutWhole)
{
    const std::string framed = framePacket("m40000000,4");
    // The cut runs from 0 to the full size inclusive, so at both ends one of the two feeds gets no
    // bytes and must add no event.
    for (std::size_t cut = 0; cut <= framed.size(); ++cut) {
        GdbPacketReader reader;
        std::vector<GdbPacketReader::Event> events;
        reader.feed(framed.data(), cut, events);
        reader.feed(framed.data() + cut, framed.size() - cut, events);
        ASSERT_EQ(events.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(events[0].kind, Kind::Packet);
        EXPECT_EQ(events[0].payload, "m40000000,4");
    }
}

TEST(GdbPacketTest, EventsOfEveryKindInOrder)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        std::vector<Kind> kinds;
    };
    // Just the kinds are compared here. In the packet cut short by another, the second '$' starts
    // afresh: the checksum 3f is that of '?' alone, so what stood before it must not count.
    const std::vector<Case> cases = {
        {"acks around a packet", "+" + framePacket("g") + "-", {Kind::Ack, Kind::Packet, Kind::Nak}},
        {"interrupt byte", std::string("\x03", 1), {Kind::Interrupt}},
        {"interrupt between packets", framePacket("c") + "\x03" + framePacket("?"), {Kind::Packet, Kind::Interrupt, Kind::Packet}},
        {"noise before a packet is skipped", "garbage\r\n" + framePacket("?"), {Kind::Packet}},
        {"wrong checksum", "$g#00", {Kind::BadChecksum}},
        {"checksum not hex", "$g#zz", {Kind::BadChecksum}},
        {"checksum digits in capitals", "$OK#9A", {Kind::Packet}},
        {"a packet cut short by another", "$m0,4$?#3f", {Kind::Packet}},
        {"a 0x03 inside a packet is payload", framePacket(std::string("X0,1:\x03", 6)), {Kind::Packet}},
    };
    for (const Case &c : cases) {
        GdbPacketReader reader;
        const std::vector<GdbPacketReader::Event> events = feedAll(reader, c.bytes);
        std::vector<Kind> kinds;
        for (const auto &event : events)
            kinds.push_back(event.kind);
        EXPECT_EQ(kinds, c.kinds) << c.name;
    }
}

TEST(GdbPacketTest, APacketLongerThanTheBoundIsRefusedAndNotKept)
{
    GdbPacketReader reader;
    const std::string atBound(GdbPacketReader::MAX_PAYLOAD, 'a');
    std::vector<GdbPacketReader::Event> events = feedAll(reader, framePacket(atBound));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
    EXPECT_EQ(events[0].payload.size(), GdbPacketReader::MAX_PAYLOAD);

    // A megabyte in pieces: one refusal, and the reader goes on with the next packet.
    const std::string huge = framePacket(std::string(1 << 20, 'b'));
    events.clear();
    // The frame is 1048580 bytes with its '$', '#' and two digits: 256 full pieces and a last one
    // of 4 bytes, which the min keeps inside the string.
    for (std::size_t at = 0; at < huge.size(); at += 4096)
        reader.feed(huge.data() + at, std::min<std::size_t>(4096, huge.size() - at), events);
    reader.feed("$?#3f", 5, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::TooLong);
    EXPECT_TRUE(events[0].payload.empty());
    EXPECT_EQ(events[1].kind, Kind::Packet);
    EXPECT_EQ(events[1].payload, "?");
}

TEST(GdbPacketTest, BinaryDataIsEscapedBothWays)
{
    // The length is given because the data holds a NUL, where a plain literal would end.
    const std::string data("a$b#c*d}e\x00\xff", 11);
    const std::string escaped = escapeBinary(data);
    // A special byte becomes '}' and the byte XOR 0x20: '$' 0x24 gives 0x04, '}' 0x7d gives 0x5d.
    // The literal is split because a hex escape would take the next letter, such as 'b', as
    // another digit.
    EXPECT_EQ(escaped, std::string("a}\x04" "b}\x03" "c}\x0a" "d}\x5d" "e\x00\xff", 15));
    std::string back;
    ASSERT_TRUE(unescapeBinary(escaped, back));
    EXPECT_EQ(back, data);
    EXPECT_FALSE(unescapeBinary("abc}", back)) << "an escape with nothing after it";
    // Framed, the escaped form checks out.
    GdbPacketReader reader;
    // The length b counts the 11 bytes before escaping, not the 15 that travel.
    const auto events = feedAll(reader, framePacket("X0,b:" + escaped));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::Packet);
}

TEST(GdbPacketTest, HexFormsRejectWhatIsNotHex)
{
    const std::uint8_t bytes[] = {0x00, 0x7f, 0xa5, 0xff};
    EXPECT_EQ(toHex(bytes, 4), "007fa5ff");
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(fromHex("007FA5ff", back));
    EXPECT_EQ(back, std::vector<std::uint8_t>(bytes, bytes + 4));
    EXPECT_FALSE(fromHex("abc", back));
    EXPECT_FALSE(fromHex("zz", back));

    std::uint32_t value = 0;
    EXPECT_TRUE(parseHex32("40000000", value));
    EXPECT_EQ(value, 0x40000000u);
    EXPECT_TRUE(parseHex32("FfFfFfFf", value));
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // No digits, nine digits (one past 32 bits), a sign, a prefix and a trailing blank: the whole
    // text must be hex digits.
    for (const char *bad : {"", "100000000", "-1", "0x10", "12 "})
        EXPECT_FALSE(parseHex32(bad, value)) << bad;

    // Register values travel low byte first, unlike the plain numbers parseHex32 reads.
    EXPECT_EQ(registerHex(0x12345678), "78563412");
    ASSERT_TRUE(parseRegisterHex("78563412", value));
    EXPECT_EQ(value, 0x12345678u);
    EXPECT_FALSE(parseRegisterHex("785634", value));
    EXPECT_FALSE(parseRegisterHex("785634xx", value));
}

} // namespace
} // namespace nBoardSim
