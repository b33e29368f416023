// SPDX-License-Identifier: GPL-3.0-or-later
// The raw form: exact bytes for every entry type, escaping, and decoding of
// damaged or foreign input.

#include "MessageTestSupport.h"
#include "extapps/Message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

using namespace vlmExtApps;
using messagetest::bytes;
using messagetest::hex;

namespace {

// One encoding case: build appends the entries and raw is the exact text that hex() must give for
// the encoded message. The comparison is on text, so upper-case digits and single blanks are part
// of the expectation.
struct RawCase {
    const char* what;
    std::function<void(Message&)> build;
    const char* raw; // hexadecimal bytes
    std::size_t entries;
};

// Each entry is a type byte followed by its value, low byte first, and a string is closed by a
// zero byte. Escaping then turns 00 into FF 01 and FF into FF FF. For example, uint16 0x00FF is 01
// FF 00 before escaping and 01 FF FF FF 01 after it. New cases must be written in the escaped
// form.
const RawCase RAW_CASES[] = {
    {"no entries", [](Message&) {}, "", 0},
    {"port message 4, 0xFFFFFF3F", [](Message& m) { m << 4u << 0xFFFFFF3Fu; },
     "02 04 FF 01 FF 01 FF 01 02 3F FF FF FF FF FF FF", 2},
    {"string abc", [](Message& m) { m << std::string("abc"); }, "08 61 62 63 FF 01", 1},
    {"uint16 0x1234", [](Message& m) { m << static_cast<unsigned short>(0x1234); }, "01 34 12", 1},
    {"int16 -2", [](Message& m) { m << static_cast<short>(-2); }, "05 FE FF FF", 1},
    // The type byte 0 of a uint8 is escaped like any other zero byte.
    {"uint8 0", [](Message& m) { m << static_cast<unsigned char>(0); }, "FF 01 FF 01", 1},
    {"uint8 0xFF", [](Message& m) { m << static_cast<unsigned char>(0xFF); }, "FF 01 FF FF", 1},
    {"uint16 0x00FF", [](Message& m) { m << static_cast<unsigned short>(0x00FF); }, "01 FF FF FF 01", 1},
    {"uint64", [](Message& m) { m << static_cast<std::uint64_t>(0x0102030405060708ull); },
     "03 08 07 06 05 04 03 02 01", 1},
    {"int8 -1", [](Message& m) { m << static_cast<signed char>(-1); }, "04 FF FF", 1},
    {"int32 -2", [](Message& m) { m << -2; }, "06 FE FF FF FF FF FF FF", 1},
    {"int64 1", [](Message& m) { m << static_cast<std::int64_t>(1); },
     "07 01 FF 01 FF 01 FF 01 FF 01 FF 01 FF 01 FF 01", 1},
    {"int64 min", [](Message& m) { m << std::numeric_limits<std::int64_t>::min(); },
     "07 FF 01 FF 01 FF 01 FF 01 FF 01 FF 01 FF 01 80", 1},
    {"double 1.0", [](Message& m) { m << 1.0; }, "09 FF 01 FF 01 FF 01 FF 01 FF 01 FF 01 F0 3F", 1},
    {"bool true", [](Message& m) { m << true; }, "0A 01", 1},
    {"bool false", [](Message& m) { m << false; }, "0A FF 01", 1},
    {"char8 A", [](Message& m) { m << 'A'; }, "0B 41", 1},
    {"empty string", [](Message& m) { m << std::string(); }, "08 FF 01", 1},
    {"string of 0xFF and 0x01", [](Message& m) { m << std::string("\xFF\x01\xFF"); },
     "08 FF FF 01 FF FF FF 01", 1},
    {"string then uint8", [](Message& m) { m << std::string("a") << static_cast<unsigned char>(1); },
     "08 61 FF 01 FF 01 01", 2},
};

} // namespace

TEST(MessageRaw, EncodesEachCaseByteForByteAndDecodesItBack)
{
    for (const RawCase& c : RAW_CASES) {
        SCOPED_TRACE(c.what);
        Message m;
        c.build(m);
        const std::string raw = m.toRaw();
        EXPECT_EQ(hex(raw), c.raw);
        EXPECT_EQ(raw.find('\0'), std::string::npos);

        // The string starts non-empty so that the check below also proves that a decode without
        // problems clears it.
        std::string problem = "stale";
        const auto decoded = Message::fromRaw(raw, &problem);
        EXPECT_EQ(problem, "");
        // The count is checked apart from the bytes because equal bytes alone do not show how many
        // entries the decoder made of them.
        EXPECT_EQ(decoded->entryCount(), c.entries);
        EXPECT_EQ(hex(decoded->toRaw()), c.raw);
    }
}

TEST(MessageRaw, PortMessageDecodesToItsTwoValues)
{
    // Unescaped, this is 02 04 00 00 00 and 02 3F FF FF FF. The six FF bytes at the end are three
    // escaped pairs, which gives 0xFFFFFF3F when read low byte first.
    const auto m = Message::fromRaw(bytes("02 04 FF 01 FF 01 FF 01 02 3F FF FF FF FF FF FF"));
    unsigned int port = 0;
    unsigned int value = 0;
    *m >> port >> value;
    EXPECT_EQ(port, 4u);
    EXPECT_EQ(value, 0xFFFFFF3Fu);
    EXPECT_TRUE(m->atEnd());
}

TEST(MessageRaw, EncodingIgnoresTheReadPosition)
{
    Message m;
    m << 1u << 2u;
    const std::string before = m.toRaw();
    unsigned int v = 0;
    // Reading moves the position past the first entry. The raw form must still hold both entries,
    // so a message can be sent after it was partly read.
    m >> v;
    EXPECT_EQ(m.toRaw(), before);
}

TEST(MessageRaw, EmptyRawGivesEmptyMessageThatThrowsEof)
{
    const auto m = Message::fromRaw("");
    EXPECT_EQ(m->entryCount(), 0u);
    EXPECT_TRUE(m->atEnd());
    unsigned int v = 0;
    EXPECT_THROW(*m >> v, MessageEofException);
}

TEST(MessageRaw, DoublesSurviveTheRoundTripBitForBit)
{
    // Chosen for bit patterns that a conversion through text or arithmetic could change: the sign
    // of zero, the smallest denormal, the infinities and a NaN.
    const double values[] = {0.0,
                             -0.0,
                             -1.5,
                             3.141592653589793,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    Message m;
    for (double d : values) {
        m << d;
    }
    m << 0xCAFEu; // an entry after the doubles is framed correctly
    const auto decoded = Message::fromRaw(m.toRaw());
    for (double expected : values) {
        double got = 0;
        *decoded >> got;
        // Compares bytes because == would accept 0.0 for -0.0 and would refuse a NaN that came
        // back unchanged.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << expected;
    }
    unsigned int tail = 0;
    *decoded >> tail;
    EXPECT_EQ(tail, 0xCAFEu);
}

namespace {

// One decoding case. The input need not be something the encoder would write, so the expected
// result is given separately as the raw form of the entries that survived.
struct DecodeCase {
    const char* what;
    const char* raw;       // input, hexadecimal bytes
    const char* canonical; // raw form of the decoded message
    const char* problem;   // part of the problem text, "" when none
};

// Decoding has two stages, and the offsets in the texts follow them. Bad escapes are reported at
// raw offsets, while entry errors are reported at offsets in the unescaped image. In the bad
// escape case FF 41 disappears and 02 04 00 00 00 remains, which is still a whole uint32 of 4. An
// unknown type or a value cut short ends decoding, because the start of the next entry is then
// unknown; this is why 0B 42 after type 12 is not recovered.
const DecodeCase DECODE_CASES[] = {
    {"bool byte 2 is true", "0A 02", "0A 01", ""},
    {"unescaped zero bytes are copied", "00 00", "FF 01 FF 01", ""},
    {"zero type byte unescaped, value escaped", "00 FF 01", "FF 01 FF 01", ""},
    {"bad escape dropped with its follower", "02 04 FF 41 FF 01 FF 01 FF 01", "02 04 FF 01 FF 01 FF 01",
     "escape byte 0xFF followed by 0x41 at raw offset 2 was dropped"},
    {"lone escape at the end", "0B 41 FF", "0B 41", "lone escape byte"},
    {"only a lone escape", "FF", "", "lone escape byte"},
    {"unknown type keeps earlier entries", "0B 41 0C 01 0B 42", "0B 41",
     "unknown entry type 12 at image offset 2; decoding stopped after 1 entries"},
    {"type 0xFF is unknown", "FF FF 01", "", "unknown entry type 255 at image offset 0"},
    {"fixed value cut short", "0B 41 02 01 02", "0B 41",
     "entry of type 2 at image offset 2 is cut short; decoding stopped after 1 entries"},
    {"type byte with no value", "0B 41 03", "0B 41", "entry of type 3 at image offset 2 is cut short"},
    {"string without its closing zero", "0B 41 08 61 62", "0B 41", "entry of type 8 at image offset 2 is cut short"},
    {"double cut short", "09 01 02 03", "", "entry of type 9 at image offset 0 is cut short"},
};

} // namespace

TEST(MessageRaw, DecodesDamagedInputKeepingWhatCameBeforeTheDamage)
{
    for (const DecodeCase& c : DECODE_CASES) {
        SCOPED_TRACE(c.what);
        std::string problem;
        const auto m = Message::fromRaw(bytes(c.raw), &problem);
        // Encoding the result again shows which entries were kept and that foreign spellings, such
        // as a bool byte of 2 or an unescaped zero, come out in the normal form.
        EXPECT_EQ(hex(m->toRaw()), c.canonical);
        // The empty text needs its own branch, since find("") succeeds in every string and would
        // let an unexpected problem pass.
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

TEST(MessageRaw, DecodedBoolAndStringValues)
{
    // Three entries: bool byte 2, the string FF 78 with its closing zero escaped as FF 01, and a
    // bool whose zero value is escaped the same way.
    const auto m = Message::fromRaw(bytes("0A 02 08 FF FF 78 FF 01 0A FF 01"));
    bool first = false;
    std::string text;
    // Both bools start with the opposite of the expected value, so a read that stored nothing
    // would fail the checks.
    bool last = true;
    *m >> first >> text >> last;
    EXPECT_TRUE(first);
    // The hexadecimal escape ends before the x, which is no hexadecimal digit, so the literal is
    // the two bytes FF 78.
    EXPECT_EQ(text, "\xFFx");
    EXPECT_FALSE(last);
    EXPECT_TRUE(m->atEnd());
}
