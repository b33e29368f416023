// SPDX-License-Identifier: GPL-3.0-or-later
// The WebSocket protocol from the server's side: the handshake's key, the frames it sends, and
// the client frames it takes or refuses (with the RFC's close codes), as tables.

#include "web/WebSocketFrames.h"

#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace web::websocket;
using Kind = FrameReader::Event::Kind;

// A client's frame: masked with a mask of its own unless told otherwise.
std::string clientFrame(std::uint8_t firstByte, const std::string &payload, bool masked = true, int lengthBytes = 0)
{
    // A lengthBytes of 0 picks the shortest length form for the payload. A caller that passes 1, 2
    // or 8 gets that form even when a shorter one would do, which is how the refusal tests build
    // overlong lengths.
    std::string frame(1, static_cast<char>(firstByte));
    // The mask bit is the top bit of the second byte, so it is ORed into whichever length value
    // goes there.
    const std::uint8_t mask = masked ? 0x80 : 0;
    const std::size_t size = payload.size();
    if (lengthBytes == 0)
        lengthBytes = size < 126 ? 1 : size <= 0xFFFF ? 2 : 8;
    if (lengthBytes == 1) {
        frame += static_cast<char>(mask | size);
    } else if (lengthBytes == 2) {
        // 126 in the length field is no size: it says that the real size follows in two bytes,
        // high byte first.
        frame += static_cast<char>(mask | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(mask | 127);
        // 127 announces eight bytes of size, again high byte first: a size of 200 gives seven zero
        // bytes and then 0xC8.
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
    }
    const char key[4] = {'\x3a', '\x01', '\x7f', '\x55'};
    if (masked)
        frame.append(key, 4);
    // Masking is an XOR with the key byte at i modulo 4, so the reader gets the payload back by
    // doing the same again.
    for (std::size_t i = 0; i < size; ++i)
        frame += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return frame;
}

QByteArray bytes(const std::string &text)
{
    // The size is passed along because frames hold zero bytes; from the bare pointer the copy
    // would end at the first one.
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

TEST(WebSocketFramesTest, TheAcceptKeyIsTheRfcsExample)
{
    EXPECT_EQ(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // A valid key is 16 bytes in base64, thus 24 characters with the padding. The next lines drop
    // the padding, keep the length but put in a foreign character, and leave the key empty.
    EXPECT_TRUE(isValidClientKey("dGhlIHNhbXBsZSBub25jZQ=="));
    EXPECT_FALSE(isValidClientKey("dGhlIHNhbXBsZSBub25jZQ"));
    EXPECT_FALSE(isValidClientKey("dGhlIHNhbXBsZSBub25jZQ=!"));
    EXPECT_FALSE(isValidClientKey(""));
}

TEST(WebSocketFramesTest, ServerFramesAreUnmaskedAndWhole)
{
    EXPECT_EQ(frame(Opcode::Text, "hi"), QByteArray("\x81\x02hi", 4));
    const QByteArray middle = frame(Opcode::Text, QByteArray(300, 'x'));
    // 300 is 0x012C, so the 126 form is due: two bytes of head, two of length, then the payload,
    // 304 in all.
    EXPECT_EQ(middle.left(4), QByteArray("\x81\x7e\x01\x2c", 4));
    EXPECT_EQ(middle.size(), 304);
    const QByteArray large = frame(Opcode::Text, QByteArray(70000, 'x'));
    // 70000 is 0x11170 and does not fit in 16 bits, so the eight-byte form is due.
    EXPECT_EQ(large.left(10), QByteArray("\x81\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
    // A close frame's reason is cut to fit 125 bytes, not in the middle of a character.
    const QByteArray close = closeFrame(1008, QString(100, QChar(0x00e4)).toUtf8());
    // The reason is 100 characters of two bytes each. Beside the two-byte code at most 123 bytes
    // are left, an odd number, so a plain cut there would split a character.
    EXPECT_EQ(close.at(0), '\x88');
    EXPECT_EQ(close.mid(2, 2), QByteArray("\x03\xf0", 2));
    EXPECT_LE(close.size(), 2 + 125);
    EXPECT_TRUE(close.mid(4).isValidUtf8());
}

TEST(WebSocketFramesTest, MessagesFragmentsAndControlFramesAreRead)
{
    FrameReader reader(4096);
    // Seven frames make six events: "frag" yields none of its own, and the pong that comes between
    // the fragments is reported before the message they form. The close payload is two literals
    // because the "b" of "bye" would otherwise be read as part of the hex escape.
    QByteArray buffer = bytes(clientFrame(0x81, "hello") + clientFrame(0x89, "ping!") + clientFrame(0x01, "frag") +
                              clientFrame(0x8A, "") + clientFrame(0x80, "mented") + clientFrame(0x82, "\x01\x02") +
                              clientFrame(0x88, "\x03\xe8" "bye"));
    const struct
    {
        Kind kind;
        const char *payload;
    } EXPECTED[] = {{Kind::Text, "hello"}, {Kind::Ping, "ping!"}, {Kind::Pong, ""}, {Kind::Text, "fragmented"},
                    {Kind::Binary, "\x01\x02"}, {Kind::Close, "bye"}};
    for (const auto &e : EXPECTED) {
        // The same buffer goes in each time, and next() takes what it has read off its front; that
        // is why it must be empty after the loop.
        const FrameReader::Event event = reader.next(buffer);
        EXPECT_EQ(event.kind, e.kind) << e.payload;
        EXPECT_EQ(event.payload, QByteArray(e.payload)) << e.payload;
    }
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(reader.next(buffer).kind, Kind::None);

    // A frame that comes a byte at a time is read when whole.
    FrameReader slow(4096);
    const std::string whole = clientFrame(0x81, std::string(300, 'y'));
    QByteArray trickle;
    // The frame has 308 bytes: 2 of head, 2 of length, 4 of mask and 300 of payload. The loop
    // hands over all but the last, so it also stops inside the length and inside the mask.
    for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
        trickle += whole[i];
        ASSERT_EQ(slow.next(trickle).kind, Kind::None) << i;
    }
    trickle += whole.back();
    EXPECT_EQ(slow.next(trickle).payload.size(), 300);
    // A close frame without a code.
    QByteArray bare = bytes(clientFrame(0x88, ""));
    // With no payload there are no code bytes to read, which is no error: the event carries
    // NO_CODE instead.
    const FrameReader::Event close = FrameReader(4096).next(bare);
    EXPECT_EQ(close.kind, Kind::Close);
    EXPECT_EQ(close.code, NO_CODE);
}

TEST(WebSocketFramesTest, FramesAClientMustNotSendAreRefusedWithTheirCode)
{
    std::string eightBytesShort = clientFrame(0x81, std::string(200, 'a'), true, 8);
    std::string twoBytesShort = clientFrame(0x81, "abc", true, 2);
    std::string sixtyFourBits = clientFrame(0x82, "", true, 8);
    // Index 2 is the first of the eight length bytes, so this sets the top bit of the 64-bit
    // length.
    sixtyFourBits[2] = '\x80';
    // Each `why` must appear in the reader's error text. The TOO_BIG cases are cut to 8 bytes, so
    // the refusal has to come from the announced length, before the payload is there; the second
    // of them adds 97 to 4000 and passes the limit of 4096 by one.
    const struct
    {
        std::string bytes;
        std::uint16_t code;
        const char *why;
    } CASES[] = {
        {clientFrame(0x81, "hello", false), PROTOCOL_ERROR, "unmasked"},
        {clientFrame(0x91, "hello"), PROTOCOL_ERROR, "reserved bits"},
        {clientFrame(0xC1, "hello"), PROTOCOL_ERROR, "reserved bits"},
        {clientFrame(0x83, "hello"), PROTOCOL_ERROR, "unknown opcode"},
        {clientFrame(0x8B, "hello"), PROTOCOL_ERROR, "unknown opcode"},
        {clientFrame(0x09, "ping"), PROTOCOL_ERROR, "control frame"},
        {clientFrame(0x89, std::string(126, 'p')), PROTOCOL_ERROR, "control frame"},
        {clientFrame(0x80, "more"), PROTOCOL_ERROR, "continuation without a message"},
        {clientFrame(0x01, "a") + clientFrame(0x81, "b"), PROTOCOL_ERROR, "new message before"},
        {twoBytesShort, PROTOCOL_ERROR, "shortest form"},
        {eightBytesShort, PROTOCOL_ERROR, "shortest form"},
        {sixtyFourBits, PROTOCOL_ERROR, "63 bits"},
        {clientFrame(0x81, std::string(4097, 'x')).substr(0, 8), TOO_BIG, "longer than"},
        {clientFrame(0x01, std::string(4000, 'x')) + clientFrame(0x80, std::string(97, 'x')).substr(0, 8), TOO_BIG, "longer than"},
        {clientFrame(0x81, "\xc0\xaf"), BAD_DATA, "not UTF-8"},       // an overlong "/"
        {clientFrame(0x81, "\xed\xa0\x80"), BAD_DATA, "not UTF-8"},   // a surrogate
        {clientFrame(0x81, "\xf4\x90\x80\x80"), BAD_DATA, "not UTF-8"}, // beyond U+10FFFF
        {clientFrame(0x01, "\xe2\x82") + clientFrame(0x80, "x"), BAD_DATA, "not UTF-8"},
        {clientFrame(0x88, "\x03"), PROTOCOL_ERROR, "half a code"},
        {clientFrame(0x88, "\x03\xed"), PROTOCOL_ERROR, "invalid close code"},   // 1005 is never sent
        {clientFrame(0x88, std::string(2, '\0')), PROTOCOL_ERROR, "invalid close code"},
        {clientFrame(0x88, "\x13\x88"), PROTOCOL_ERROR, "invalid close code"},   // 5000
        {clientFrame(0x88, "\x03\xe8\xff"), BAD_DATA, "not UTF-8"},
    };
    for (const auto &c : CASES) {
        // A new reader for each case, since one that has refused a frame stays in its error.
        FrameReader reader(4096);
        QByteArray buffer = bytes(c.bytes);
        FrameReader::Event event;
        // No case has more than two frames, so four calls are enough, and the bound ends the loop
        // if the error does not come.
        for (int i = 0; i < 4 && event.kind != Kind::Error; ++i)
            event = reader.next(buffer);
        EXPECT_EQ(event.kind, Kind::Error) << c.why;
        EXPECT_EQ(event.code, c.code) << c.why;
        // Many cases share PROTOCOL_ERROR; only the text shows that the intended rule did the
        // refusing.
        EXPECT_NE(event.error.indexOf(c.why), -1) << c.why << ": " << event.error.toStdString();
        // And the reader says nothing else after it.
        QByteArray more = bytes(clientFrame(0x81, "fine"));
        EXPECT_EQ(reader.next(more).kind, Kind::Error) << c.why;
    }
}

} // namespace
