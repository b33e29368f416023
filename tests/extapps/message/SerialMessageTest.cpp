// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line's messages: every byte value survives the raw form, the count of lost bytes
// travels, and what is not a serial message is refused with a reason.

#include "extapps/Message.h"
#include "extapps/SerialMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <string>
#include <vector>

namespace {

using vlmExtApps::Message;

std::string allBytes()
{
    std::string bytes;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST(SerialMessage, BytesTravelUnchanged)
{
    // Strings with embedded zero bytes are built with an explicit length; from the bare literal,
    // "ab\0cd" would arrive as "ab". The last case fills a message exactly to its limit.
    const std::vector<std::string> cases = {
        "",
        "READY\r\n",
        std::string("\0", 1),
        std::string("\0\0a\0", 4),
        std::string("ab\0cd", 5),
        "\xff\xfe\x01 not UTF-8 \xc3",
        allBytes(),
        std::string(vlmExtApps::SERIAL_MAX_MESSAGE_BYTES, 'x'),
    };
    for (const std::string &bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 16)));
        const std::string raw = vlmExtApps::serialOutMessage(7, bytes);
        // The raw form is handed on as a C string, so a zero byte in it would cut the message
        // short there.
        EXPECT_EQ(raw.find('\0'), std::string::npos);
        std::unique_ptr<Message> message = Message::fromRaw(raw);
        std::uint32_t lost = 0;
        std::string back;
        std::string problem;
        ASSERT_TRUE(vlmExtApps::readSerialOutMessage(*message, &lost, &back, &problem)) << problem;
        EXPECT_EQ(lost, 7u);
        EXPECT_EQ(back, bytes);

        // The inbound form is read without a count of lost bytes, hence the second pair of
        // functions for the same data.
        std::unique_ptr<Message> in = Message::fromRaw(vlmExtApps::serialInMessage(bytes));
        ASSERT_TRUE(vlmExtApps::readSerialBytes(*in, &back, &problem)) << problem;
        EXPECT_EQ(back, bytes);
    }
}

TEST(SerialMessage, OtherMessagesAreRefusedWithAReason)
{
    struct Case
    {
        const char *what;
        std::function<void(Message &)> build;
        const char *problem;
    };
    const std::vector<Case> cases = {
        {"a port message", [](Message &m) { m << 4u << 0xffu; }, "neither str nor u8"},
        {"a bool among the data", [](Message &m) { m << std::string("ab") << true; }, "neither str nor u8"},
        {"too much data",
         [](Message &m) {
             // The string alone just fits; the one byte after it makes 65537, so the limit has to
             // be checked on the sum of the items and not on each one.
             m << std::string(vlmExtApps::SERIAL_MAX_MESSAGE_BYTES, 'a') << static_cast<unsigned char>('b');
         },
         "more than 65536 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Message message;
        c.build(message);
        std::string bytes;
        std::string problem;
        EXPECT_FALSE(vlmExtApps::readSerialBytes(message, &bytes, &problem));
        // Only a part of the reason is compared, so the wording around it may change without
        // breaking the cases.
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    // With no items at all, reading already fails at the count, before data is looked for.
    Message empty;
    std::uint32_t lost = 0;
    std::string bytes;
    std::string problem;
    EXPECT_FALSE(vlmExtApps::readSerialOutMessage(empty, &lost, &bytes, &problem));
    EXPECT_EQ(problem, "no count of lost bytes");
}

} // namespace
