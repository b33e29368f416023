// SPDX-License-Identifier: GPL-3.0-or-later
// The serial line's bytes as text: valid UTF-8 kept, everything else escaped so that no byte is
// lost and none breaks the text it is put into.

#include "board/SerialText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SerialText, EscapesWhatIsNotPrintableUtf8)
{
    struct Case
    {
        // A std::string, because one case holds a NUL byte that would end a C string.
        std::string bytes;
        std::string oneLine;
        // Expected with the second argument true: "\r\n" shrinks to one line feed and a lone "\n"
        // stays, but a lone "\r" is still escaped.
        std::string withLineBreaks;
    };
    // The refused sequences look well formed by their lead bytes. c0 af would spell "/" in two
    // bytes, ed a0 80 would give U+D800, and f4 90 80 80 would give U+110000. Each byte of such a
    // sequence is escaped by itself. A backslash is doubled, so that it cannot be taken for the
    // start of an escape.
    const std::vector<Case> cases = {
        {"READY\r\n", "READY\\x0d\\x0a", "READY\n"},
        {"a\nb\rc", "a\\x0ab\\x0dc", "a\nb\\x0dc"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe"},
        {"\xc3", "\\xc3", "\\xc3"},                         // cut short
        {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},             // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"}, // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"back\\slash \x7f", "back\\\\slash \\x7f", "back\\\\slash \\x7f"},
        {"\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oneLine);
        EXPECT_EQ(board::serialText(c.bytes), c.oneLine);
        EXPECT_EQ(board::serialText(c.bytes, true), c.withLineBreaks);
    }
}

TEST(SerialText, EveryByteValueComesOutAsValidUtf8WithoutControlCharacters)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const std::string text = board::serialText(all);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = board::utf8CharLength(std::string_view(text).substr(i));
        // A length of 0 means no valid character starts here. The assertion must stop the test,
        // since adding 0 would loop forever.
        ASSERT_GT(length, 0u) << "at " << i;
        // Looking at the first byte is enough: the later bytes of a valid UTF-8 character are 0x80
        // or above.
        ASSERT_GE(static_cast<unsigned char>(text[i]), 0x20) << "at " << i;
        i += length;
    }
}

} // namespace

namespace {

// Uses the one-line form only. The form with line breaks turns "\r\n" into "\n" and so cannot be
// read back exactly.
TEST(SerialText, ReadsBackWhatItWrote)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    const std::vector<std::string> cases = {"", "READY\r\n", "a\\b", all, "\xc3\xbc\xff", std::string(3, '\0')};
    for (const std::string &bytes : cases) {
        std::string error;
        // The result is an optional, so the empty case passes only with an engaged, empty string,
        // not with a refusal.
        EXPECT_EQ(board::serialBytes(board::serialText(bytes), &error), bytes) << error;
    }
}

TEST(SerialText, RefusesAnUnknownEscape)
{
    // In turn: a letter other than x, a backslash at the end, one hex digit instead of two, a
    // digit that is not hex, and another unknown letter.
    for (const std::string text : {"\\n", "ab\\", "\\x4", "\\xg0", "\\u00e9"}) {
        std::string error;
        EXPECT_FALSE(board::serialBytes(text, &error).has_value()) << text;
        EXPECT_NE(error.find("a backslash must begin"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_EQ(board::serialBytes("hello\\x0a\\\\", &error), std::string("hello\n\\"));
}

} // namespace

#include "board/SerialLines.h"

namespace {

TEST(SerialLines, SplitsEscapesCutsAndFlushes)
{
    board::SerialLines lines;
    // The "\r" is held back, as the next bytes may complete a line end. Here they do, and "READY"
    // comes out without an escaped \x0d.
    EXPECT_TRUE(lines.feed("READY\r").empty());
    EXPECT_EQ(lines.feed("\nline two\nhalf"), (std::vector<std::string>{"READY", "line two"}));
    EXPECT_TRUE(lines.pending());
    EXPECT_EQ(lines.flush(), std::optional<std::string>("half"));
    // The first flush emptied the buffer, so there is no second, empty line.
    EXPECT_EQ(lines.flush(), std::nullopt);
    EXPECT_EQ(lines.feed("\xff\x01\n\n"), (std::vector<std::string>{"\\xff\\x01", ""}));
    // A line without end is given out in pieces: the view's memory stays bounded.
    const std::vector<std::string> cut = lines.feed(std::string(2 * board::SerialLines::LINE_CUT + 5, 'x') + "\n");
    // Two full pieces and the remaining 5 characters, which the line feed ends.
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0].size(), board::SerialLines::LINE_CUT);
    EXPECT_EQ(cut[2], "xxxxx");
}

} // namespace
