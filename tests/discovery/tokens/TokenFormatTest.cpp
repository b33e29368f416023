// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and validating token files.

#include "discovery/SimulationToken.h"
#include "discovery/StringTools.h"
#include "tests/discovery/common/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Checks how a token file becomes a SimulationToken and when that token counts as valid, along
// with the text helpers for prefixes and trimming. Most tests write a file into a
// ScopedTokenDirectory, read it with readSimulationToken and compare entries or accessors. The
// return value of that call and the valid flag are separate results: a file can be read
// successfully and still give an invalid token. Validation is also tested alone, on tokens filled
// through setValue. In a FormatCase the expected entries leave out the file path, which reading
// adds by itself.
struct FormatCase
{
    const char *name;
    std::string content;
    TokenEntries expected; // without "tokenFilePath"
};

// Works on a copy of the entries and removes the path, which differs from one scratch directory to
// the next, so that the rest can be compared with fixed text.
TokenEntries readEntries(const SimulationToken &token)
{
    TokenEntries entries = token.entries();
    entries.erase("tokenFilePath");
    return entries;
}

} // namespace

TEST(TokenFormat, LinesAreReadByTheFormatRules)
{
    // The first equals sign splits a line, so "registrySIOR = IOR:a=b = c" keeps "IOR:a=b = c" as
    // its value. A line that is not empty but has no equals sign stops the reading for good: in
    // the "broken line" case pid and host stay, and user is never reached. A line of blanks counts
    // as such a line, while an empty one, with or without a carriage return, is passed over.
    const FormatCase cases[] = {
        {"further equals signs belong to the value",
         "registrySIOR = IOR:a=b = c\n",
         {{"registrySIOR", "IOR:a=b = c"}}},
        {"key and value are trimmed, tabs included",
         " \tpid\t =\t 12 \t\n",
         {{"pid", "12"}}},
        {"no blanks around the equals sign",
         "host=LAB7\n",
         {{"host", "LAB7"}}},
        {"a line without equals sign ends the reading",
         "pid = 1\nhost = h\nbroken line\nuser = u\n",
         {{"pid", "1"}, {"host", "h"}}},
        {"a line of blanks ends the reading",
         "pid = 1\nhost = h\n   \nuser = u\n",
         {{"pid", "1"}, {"host", "h"}}},
        {"an empty line is skipped",
         "pid = 1\nhost = h\n\nuser = u\n",
         {{"pid", "1"}, {"host", "h"}, {"user", "u"}}},
        {"CR LF line ends, empty CR LF lines skipped",
         "pid = 1\r\n\r\nhost = h\r\nuser = u\r\n",
         {{"pid", "1"}, {"host", "h"}, {"user", "u"}}},
        {"CR LF line of blanks still ends the reading",
         "pid = 1\r\n  \r\nhost = h\r\n",
         {{"pid", "1"}}},
        {"the later of two equal keys wins",
         "pid = 1\npid = 2\n",
         {{"pid", "2"}}},
        {"keys are case-sensitive",
         "PID = 1\npid = 2\n",
         {{"PID", "1"}, {"pid", "2"}}},
        {"an empty value is kept",
         "description = \n",
         {{"description", ""}}},
        {"the last line may lack its line end",
         "pid = 1\nhost = h",
         {{"pid", "1"}, {"host", "h"}}},
        {"an empty file gives no entries", "", {}},
    };
    ScopedTokenDirectory dir;
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case, and the token below is a new one, so no
        // entries carry over from the case before.
        dir.write("simtoken.case", c.content);
        SimulationToken token;
        // Reading succeeds even for an empty or broken-off file; what the content is worth is left
        // to the valid flag.
        ASSERT_TRUE(readSimulationToken(dir.file("simtoken.case"), token));
        EXPECT_EQ(readEntries(token), c.expected);
    }
}

TEST(TokenFormat, StrayTokenFilePathIsReplacedByTheRealPath)
{
    ScopedTokenDirectory dir;
    dir.write("simtoken.sim.LAB7.2816",
              tokenText(withChanges(validEntries(), {{"tokenFilePath", "/elsewhere/file"}})));
    SimulationToken token;
    ASSERT_TRUE(readSimulationToken(dir.file("simtoken.sim.LAB7.2816"), token));
    // The path comes from where the file was read, not from its content, so a stored entry of that
    // name cannot redirect it.
    EXPECT_EQ(token.tokenFilePath(), dir.file("simtoken.sim.LAB7.2816"));
    EXPECT_TRUE(token.isValid());
}

TEST(TokenFormat, CompleteTokenReadsBackWithEveryAccessor)
{
    ScopedTokenDirectory dir;
    // Carriage returns are part of the line ends here, so an accessor would show one at the end of
    // its value if trimming missed it.
    dir.write("simtoken.t", tokenText(withChanges(validEntries(), {{"type", "board"}}), "\r\n"));
    SimulationToken token;
    ASSERT_TRUE(readSimulationToken(dir.file("simtoken.t"), token));
    EXPECT_TRUE(token.isValid());
    EXPECT_EQ(token.pid(), 2816);
    EXPECT_EQ(token.majorVersion(), 1);
    EXPECT_EQ(token.minorVersion(), 0);
    EXPECT_EQ(token.registrySIOR(), "IOR:00");
    EXPECT_EQ(token.path(), "/opt/sim/bin/sim");
    EXPECT_EQ(token.user(), "tester");
    EXPECT_EQ(token.host(), "LAB7");
    EXPECT_EQ(token.startTime(), "Wed Jun 30 21:49:08 1993");
    EXPECT_EQ(token.description(), "Stratavis simulator");
    EXPECT_EQ(token.starterKey(), "");
    EXPECT_EQ(token.type(), "board");
    // A key that is not there reads as an empty string, so getValue alone cannot tell a missing
    // entry from an empty one.
    EXPECT_EQ(token.getValue("no such key"), "");
}

TEST(TokenFormat, UnreadableEntriesAreNotTokens)
{
    ScopedTokenDirectory dir;
    ASSERT_EQ(::mkdir(dir.file("simtoken.dir").c_str(), 0700), 0);
    // A reader must not block on a FIFO named like a token.
    ASSERT_EQ(::mkfifo(dir.file("simtoken.fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and there is none here: a reader
    // that waited would hang this test instead of failing it.
    for (const char *name : {"simtoken.missing", "simtoken.dir", "simtoken.fifo"}) {
        SCOPED_TRACE(name);
        SimulationToken token;
        EXPECT_FALSE(readSimulationToken(dir.file(name), token));
        EXPECT_FALSE(token.isValid());
    }
}

TEST(TokenFormat, NumericAccessorsConvertLikeAtoi)
{
    // Conversion skips leading blanks and stops at the first character that is not a digit, so "
    // 42abc" gives 42 and "4 2" gives 4. Text without a leading number gives 0, so a pid of 0 can
    // also mean an unusable entry.
    const std::pair<const char *, int> cases[] = {
        {"", 0}, {"abc", 0}, {"42", 42}, {"  42abc", 42}, {"-1", -1}, {"+7", 7}, {"4 2", 4}};
    for (const auto &[text, number] : cases) {
        SCOPED_TRACE(text);
        SimulationToken token;
        token.setValue("pid", text);
        token.setValue("majorVersion", text);
        token.setValue("minorVersion", text);
        EXPECT_EQ(token.pid(), number);
        EXPECT_EQ(token.majorVersion(), number);
        EXPECT_EQ(token.minorVersion(), number);
    }
}

TEST(TokenValidity, RequiredKeysDecideTheFlag)
{
    struct ValidityCase
    {
        const char *name;
        TokenEntries entries;
        bool valid;
    };
    // Two rules are mixed here. The description and the starter key must be present but may be
    // empty, whereas path, pid, the version numbers, registrySIOR, user, host and startTime are
    // refused in the cases where they are missing or empty. An empty type does no harm.
    const ValidityCase cases[] = {
        {"complete", validEntries(), true},
        {"empty description", withChanges(validEntries(), {{"description", ""}}), true},
        {"empty starter key", withChanges(validEntries(), {{"starterKey", ""}}), true},
        {"empty type", withChanges(validEntries(), {{"type", ""}}), true},
        {"description missing", withChanges(validEntries(), {{"description", std::nullopt}}), false},
        {"starter key missing", withChanges(validEntries(), {{"starterKey", std::nullopt}}), false},
        {"empty path", withChanges(validEntries(), {{"path", ""}}), false},
        {"pid missing", withChanges(validEntries(), {{"pid", std::nullopt}}), false},
        {"empty pid", withChanges(validEntries(), {{"pid", ""}}), false},
        {"majorVersion missing", withChanges(validEntries(), {{"majorVersion", std::nullopt}}), false},
        {"empty minorVersion", withChanges(validEntries(), {{"minorVersion", ""}}), false},
        {"empty registrySIOR", withChanges(validEntries(), {{"registrySIOR", ""}}), false},
        {"user missing", withChanges(validEntries(), {{"user", std::nullopt}}), false},
        {"host missing", withChanges(validEntries(), {{"host", std::nullopt}}), false},
        {"empty startTime", withChanges(validEntries(), {{"startTime", ""}}), false},
    };
    for (const ValidityCase &c : cases) {
        SCOPED_TRACE(c.name);
        SimulationToken token;
        token.setValid(!c.valid); // the check must both set and clear the flag
        for (const auto &[key, value] : c.entries)
            token.setValue(key, value);
        // Called directly, because filling a token through setValue involves no file and so no
        // reading step that would validate it.
        validateSimulationToken(token);
        EXPECT_EQ(token.isValid(), c.valid);
    }
}

TEST(TokenValidity, InvalidFileIsStillReadWithItsEntries)
{
    ScopedTokenDirectory dir;
    dir.write("simtoken.x", tokenText(withChanges(validEntries(), {{"path", ""}})));
    SimulationToken token;
    // The empty path costs the token its valid flag, not its other entries, so a caller can still
    // look at the host.
    ASSERT_TRUE(readSimulationToken(dir.file("simtoken.x"), token));
    EXPECT_FALSE(token.isValid());
    EXPECT_EQ(token.host(), "LAB7");
}

TEST(TextHelpers, StartsWith)
{
    struct Case
    {
        const char *text;
        const char *prefix;
        bool caseSensitive;
        bool expected;
    };
    // The prefix has to stand at the very start, so ".tmpsimtoken.", the beginning of the writer's
    // temporary names, does not match "simtoken.". A text shorter than the prefix never matches,
    // and an empty prefix matches even an empty text.
    const Case cases[] = {
        {"simtoken.sim.a.1", "simtoken.", true, true},
        {"SIMTOKEN.sim.a.1", "simtoken.", true, false},
        {"SIMTOKEN.sim.a.1", "simtoken.", false, true},
        {"simtoken.", "SimToken.", false, true},
        {".tmpsimtoken.a.1", "simtoken.", true, false},
        {"simtoken", "simtoken.", true, false},
        {"", "", true, true},
        {"", "x", true, false},
        {"", "", false, true},
        {"abc", "", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
        EXPECT_EQ(startsWith(c.text, c.prefix, c.caseSensitive), c.expected);
    }
}

TEST(TextHelpers, TrimRemovesWhiteSpaceAtBothEnds)
{
    // Inner white space is kept, line feeds included; a text of nothing but white space becomes
    // empty.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \t\n\r\v\f", ""},
        {"a", "a"},
        {" \t a b \r\n", "a b"},
        {"\va\f", "a"},
        {"a\n\nb", "a\n\nb"},
    };
    for (const auto &[input, expected] : cases) {
        // trim changes its argument in place, and the table is const, so each case works on a
        // copy.
        std::string text = input;
        trim(text);
        EXPECT_EQ(text, expected);
    }
}

// A token is a few hundred bytes; a large file with a token's name is not read whole.
TEST(TokenFormat, FilesOverSixtyFourKibibytesAreInvalidTokens)
{
    ScopedTokenDirectory dir;
    const std::string entries = tokenText(validEntries());
    // The limit itself is still accepted and a single byte more is not.
    const std::pair<std::size_t, bool> cases[] = {
        {MAX_TOKEN_FILE_SIZE, true},
        {MAX_TOKEN_FILE_SIZE + 1, false},
        {100 * 1024 * 1024, false},
    };
    for (const auto &[size, valid] : cases) {
        SCOPED_TRACE(size);
        // The entries first, then line ends up to the size; the largest is sparse, to spare the disk.
        if (size <= 1024 * 1024) {
            // The padding consists of empty lines, which the reader skips, so size is the only
            // thing that changes between the cases. The subtraction is unsigned and needs a size
            // no smaller than the entries.
            dir.write("simtoken.big", entries + std::string(size - entries.size(), '\n'));
        } else {
            dir.write("simtoken.big", entries);
            // Growing the file leaves a hole that reads as zero bytes. The valid entries still
            // stand at the front, so the refusal must come from the size.
            std::filesystem::resize_file(dir.file("simtoken.big"), size);
        }
        SimulationToken token;
        // An oversized file still counts as read and the token learns its path; only the valid
        // flag tells it apart.
        ASSERT_TRUE(readSimulationToken(dir.file("simtoken.big"), token));
        EXPECT_EQ(token.isValid(), valid);
        EXPECT_EQ(token.tokenFilePath(), dir.file("simtoken.big"));
    }
}
