// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/EntryText.h"

#include "extapps/Message.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace nBoardSim;
using vlmExtApps::Message;

namespace {

// Checks the conversion between typed entries such as u32:4 and messages, in both directions. The
// helper appends each word to a message, turns it into its raw form, decodes that and formats it
// as text again, so a loss at any stage shows in the result. When a word is refused it returns the
// reason instead, which then appears in the failed comparison.
std::string roundTrip(const std::string &entries)
{
    Message message;
    std::string word;
    std::string error;
    std::istringstream in(entries);
    while (in >> word) {
        if (!appendEntry(message, word, error))
            return "error: " + error;
    }
    std::unique_ptr<Message> decoded = Message::fromRaw(message.toRaw());
    return formatEntries(*decoded);
}

TEST(EntryText, EveryTypeSurvivesTextRawAndTextAgain)
{
    // Written in exactly the form formatEntries produces, since input and output must be equal.
    // The integers sit at the edges of their types, and an empty str: is a valid entry.
    const char *cases[] = {
        "u8:0 u8:255",
        "u16:65535",
        "u32:4 u32:4294967103",
        "u64:18446744073709551615",
        "i8:-128 i8:127",
        "i16:-32768",
        "i32:-2147483648 i32:2147483647",
        "i64:-9223372036854775808 i64:9223372036854775807",
        "str:hello str:two\\swords str:back\\\\slash str: str:\\xff\\x01",
        "bool:true bool:false",
        "char:A char:\\s char:\\xff",
        "double:0.1 double:-2.5 double:1e+300 double:inf",
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(roundTrip(c), c);
    }
}

TEST(EntryText, NumbersAreReadInHexOrDecimalAndWrittenInDecimal)
{
    EXPECT_EQ(roundTrip("u32:0xFF i16:-0x10 double:1.5 bool:1 bool:0"), "u32:255 i16:-16 double:1.5 bool:true bool:false");
}

TEST(EntryText, ValuesOutOfRangeOrMalformedAreRefusedAndTheMessageIsUnchanged)
{
    // Several values lie just past a type's range, such as 256 for u8 and 128 for i8. An empty
    // char: is refused, unlike an empty str:, and so is a string with a zero byte.
    const char *cases[] = {"u8:256",    "u16:65536", "u32:-1",     "u64:18446744073709551616", "i8:128",
                           "i8:-129",   "i32:1.5",   "u8:",        "bool:yes",                 "char:ab",
                           "char:",     "str:\\q",   "str:\\x4",   "double:",                  "double:1x",
                           "text:abc",  "u8",        "str:a\\x00b"};
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        // A new message for each case, so an entry count of 0 proves that the refused word left
        // nothing behind.
        Message message;
        std::string error;
        EXPECT_FALSE(appendEntry(message, c, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(message.entryCount(), 0u);
    }
}

TEST(EntryText, APortMessageFromTheWireReadsAsTwoU32)
{
    // The expected values explain the bytes: each number follows a 02, lowest byte first. 4 is 04
    // 00 00 00 with every zero written as ff 01, and 4294967103 is 0xFFFFFF3F, sent as 3f and
    // three times ff ff. No zero byte occurs, so the string literal is not cut short.
    const std::string raw("\x02\x04\xff\x01\xff\x01\xff\x01\x02\x3f\xff\xff\xff\xff\xff\xff");
    std::unique_ptr<Message> message = Message::fromRaw(raw);
    EXPECT_EQ(formatEntries(*message), "u32:4 u32:4294967103");
}

} // namespace
