// SPDX-License-Identifier: GPL-3.0-or-later
// Appending, reading, type and end-of-message errors, dump.

#include "extapps/Message.h"
#include "MessageTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

using namespace vlmExtApps;

namespace {

// One message holding one entry of each type, in code order.
void appendOneOfEach(Message& m)
{
    // The position of each entry equals its type code, from 0 for unsigned char to 11 for char.
    // The tests below rely on this, so a new type must go in at the index of its code. The casts
    // and suffixes pick the overload and with it the entry type.
    m << static_cast<unsigned char>(0xAB) << static_cast<unsigned short>(0xBEEF) << 0xDEADBEEFu
      << static_cast<std::uint64_t>(0x0123456789ABCDEFull) << static_cast<signed char>(-5)
      << static_cast<short>(-1234) << -123456789 << static_cast<std::int64_t>(-0x0123456789ABCDEFll)
      << std::string("text") << 2.5 << true << 'z';
}

// Reads entry `index` of a one-of-each message with a variable of the type
// of code `code`; returns the exception's codes, or (-1, -1) if none was thrown.
std::pair<int, int> readAs(Message& m, int code)
{
    // The read takes whichever entry the message's position stands on, and code only selects the
    // overload through the type of v. The value itself is thrown away. A successful read moves the
    // position on, so the caller must count on that.
    try {
        switch (code) {
        case 0: { unsigned char v; m >> v; break; }
        case 1: { unsigned short v; m >> v; break; }
        case 2: { unsigned int v; m >> v; break; }
        case 3: { std::uint64_t v; m >> v; break; }
        case 4: { signed char v; m >> v; break; }
        case 5: { short v; m >> v; break; }
        case 6: { int v; m >> v; break; }
        case 7: { std::int64_t v; m >> v; break; }
        case 8: { std::string v; m >> v; break; }
        case 9: { double v; m >> v; break; }
        case 10: { bool v; m >> v; break; }
        case 11: { char v; m >> v; break; }
        }
    } catch (const IncorrectTypeException& e) {
        // The order is the type asked for, then the type found. Only the type error is turned into
        // a result here.
        return {e.expectedType, e.actualType};
    }
    return {-1, -1};
}

} // namespace

TEST(Message, EveryTypeReadsBackItsValueAndExactType)
{
    Message m;
    appendOneOfEach(m);
    ASSERT_EQ(m.entryCount(), 12u);

    unsigned char u8 = 0; unsigned short u16 = 0; unsigned int u32 = 0; std::uint64_t u64 = 0;
    signed char i8 = 0; short i16 = 0; int i32 = 0; std::int64_t i64 = 0;
    std::string s; double d = 0; bool b = false; char c = 0;
    // The variables must stand in the order of appending, because each read needs the exact type
    // of the entry at the position.
    m >> u8 >> u16 >> u32 >> u64 >> i8 >> i16 >> i32 >> i64 >> s >> d >> b >> c;

    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(u64, 0x0123456789ABCDEFull);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(i16, -1234);
    EXPECT_EQ(i32, -123456789);
    EXPECT_EQ(i64, -0x0123456789ABCDEFll);
    EXPECT_EQ(s, "text");
    EXPECT_EQ(d, 2.5);
    EXPECT_TRUE(b);
    EXPECT_EQ(c, 'z');
    EXPECT_TRUE(m.atEnd());
}

TEST(Message, EntryTypeCodesFollowTheTable)
{
    Message m;
    appendOneOfEach(m);
    std::ostringstream out;
    m.dump(out);
    std::string expected = "There are 12 entries:\n";
    // The same i serves as entry number and type code, so this loop fixes the numeric codes and
    // not just the layout of the dump.
    for (int i = 0; i < 12; ++i) {
        expected += "  " + std::to_string(i) + ": type is " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(out.str(), expected);
}

// Every wrong type is refused with (getter's code, entry's code) and the
// position stays, so the right type still reads the entry afterwards.
TEST(Message, ReadingAnyOtherTypeThrowsWithBothCodesAndKeepsPosition)
{
    Message m;
    appendOneOfEach(m);
    for (int entry = 0; entry < 12; ++entry) {
        for (int asked = 0; asked < 12; ++asked) {
            if (asked == entry) {
                continue;
            }
            // The position is not reset between the eleven refused reads of an entry. If one of
            // them moved it, the next read would report the code of another entry.
            EXPECT_EQ(readAs(m, asked), std::make_pair(asked, entry)) << "entry " << entry << " read as " << asked;
        }
        // This read succeeds and moves to the next entry, which sets up the next pass of the outer
        // loop.
        EXPECT_EQ(readAs(m, entry), std::make_pair(-1, -1)) << "entry " << entry;
    }
    EXPECT_TRUE(m.atEnd());
}

TEST(Message, Int32FromUint32EntryReportsExpected6Actual2)
{
    Message m;
    m << 7u;
    // int has the width of unsigned int and could hold the 7, yet the read is refused, as types
    // must match exactly without any conversion.
    int wrong = 0;
    try {
        m >> wrong;
        // FAIL() leaves the test at once, so the checks after the try block run only when the
        // exception was thrown.
        FAIL() << "no exception";
    } catch (const IncorrectTypeException& e) {
        EXPECT_EQ(e.expectedType, 6);
        EXPECT_EQ(e.actualType, 2);
    }
    unsigned int right = 0;
    m >> right;
    EXPECT_EQ(right, 7u);
}

TEST(Message, ReadingPastTheEndThrowsEofAndKeepsPosition)
{
    Message empty;
    EXPECT_TRUE(empty.atEnd());
    unsigned int v = 0;
    EXPECT_THROW(empty >> v, MessageEofException);

    Message m;
    m << 1u;
    m >> v;
    EXPECT_TRUE(m.atEnd());
    EXPECT_THROW(m >> v, MessageEofException);
    // The second attempt shows that a failed read at the end does not push the position further,
    // which the append below depends on.
    EXPECT_THROW(m >> v, MessageEofException);
    // Appending after the end makes the new entry readable from where we are.
    m << 2u;
    EXPECT_FALSE(m.atEnd());
    m >> v;
    EXPECT_EQ(v, 2u);
}

TEST(Message, RewindReadsFromTheFirstEntryAgain)
{
    Message m;
    m << 10u << 20u;
    unsigned int a = 0;
    unsigned int b = 0;
    m >> a >> b;
    EXPECT_TRUE(m.atEnd());
    m.rewind();
    EXPECT_FALSE(m.atEnd());
    // b held 20 from the first pass, so finding 10 in it proves that the first entry was read
    // again.
    m >> b;
    EXPECT_EQ(b, 10u);
    EXPECT_EQ(m.entryCount(), 2u);
}

TEST(Message, StringLiteralAppendsAStringNotABool)
{
    Message m;
    // A pointer converts to bool by a standard conversion, which C++ prefers over building a
    // std::string. Without an overload for const char* this line would append a bool.
    m << "abc";
    std::string s;
    m >> s;
    EXPECT_EQ(s, "abc");
}

TEST(Message, StringWithByteZeroIsRefusedAndMessageUnchanged)
{
    Message m;
    m << 1u;
    try {
        // The length 5 is needed because the constructor would otherwise stop at the zero and pass
        // just "ab". Such a string must be refused since a zero byte closes a string in the
        // encoded image.
        m << std::string("ab\0cd", 5);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("byte 0"), std::string::npos) << e.what();
    }
    EXPECT_THROW(m << static_cast<const char*>(nullptr), std::invalid_argument);
    EXPECT_EQ(m.entryCount(), 1u);
    // Only the uint32 1 is left: type 02, the byte 01 and three escaped zeros. Neither refused
    // append left a partial entry behind.
    EXPECT_EQ(messagetest::hex(m.toRaw()), "02 01 FF 01 FF 01 FF 01");
}

TEST(Message, DumpOfUint32AndStringMessage)
{
    Message m;
    m << 4u << std::string("x");
    std::ostringstream out;
    m.dump(out);
    EXPECT_EQ(out.str(), "There are 2 entries:\n  0: type is 2\n  1: type is 8\n");

    std::ostringstream none;
    Message().dump(none);
    EXPECT_EQ(none.str(), "There are 0 entries:\n");
}

TEST(MessageEntry, BaseGettersRefuseEveryTypeWithTheirOwnCode)
{
    MessageEntry_char8 entry('q');
    EXPECT_EQ(entry.getType(), 11);
    EXPECT_EQ(entry.getChar8(), 'q');
    try {
        // Asks the entry directly, without a Message around it. The exception must carry 8, the
        // code of the getter called, and 11, the code of the entry.
        entry.getString();
        FAIL() << "no exception";
    } catch (const IncorrectTypeException& e) {
        EXPECT_EQ(e.expectedType, 8);
        EXPECT_EQ(e.actualType, 11);
    }
}
