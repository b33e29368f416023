// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/ConsoleCommand.h"

#include "extapps/Message.h"

#include <gtest/gtest.h>

using namespace nBoardSim;

namespace {

// Checks how one console line becomes a command, or an error text for the person typing. A table
// of valid lines is compared with the expected kind, name, port and value, and a table of bad
// lines with the start of their error. The remaining tests look at what those columns leave out:
// the raw bytes of send and sendraw, and the argument list of call.
struct ValidCase
{
    const char *line;
    CommandKind kind;
    const char *name;
    std::uint32_t port;
    std::uint32_t value;
};

TEST(ConsoleCommand, ParsesEveryCommandOfTheLanguage)
{
    // Columns a command does not use are expected empty or 0, so a parser that leaves stray values
    // behind fails. Numbers may be decimal or hex with 0x or 0X, and spaces, tabs and a closing
    // carriage return around the words are ignored. A blank line is no error but a command of kind
    // Empty. For call, the first word is the name and the rest are arguments.
    const ValidCase cases[] = {
        {"out 2 0x1F", CommandKind::Out, "", 2, 0x1F},
        {"out 4 4294967295", CommandKind::Out, "", 4, 0xFFFFFFFFu},
        {"  out\t0 0XfF  \r", CommandKind::Out, "", 0, 0xFF},
        {"send HARDWARE.FGPIO_1.DigitalOut u32:4", CommandKind::Send, "HARDWARE.FGPIO_1.DigitalOut", 0, 0},
        {"send MB", CommandKind::Send, "MB", 0, 0},
        {"sendraw MB 0204", CommandKind::SendRaw, "MB", 0, 0},
        {"checkpoint first", CommandKind::Checkpoint, "first", 0, 0},
        {"restore first", CommandKind::Restore, "first", 0, 0},
        {"restart", CommandKind::Restart, "", 0, 0},
        {"terminate", CommandKind::Terminate, "", 0, 0},
        {"refuse HARDWARE.FGPIO_3.DigitalOut", CommandKind::Refuse, "HARDWARE.FGPIO_3.DigitalOut", 0, 0},
        {"call proc", CommandKind::Call, "proc", 0, 0},
        {"burst 3 100000", CommandKind::Burst, "", 3, 100000},
        {"ports", CommandKind::Ports, "", 0, 0},
        {"quit", CommandKind::Quit, "", 0, 0},
        {"", CommandKind::Empty, "", 0, 0},
        {"   \t ", CommandKind::Empty, "", 0, 0},
    };
    for (const ValidCase &c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedLine parsed = parseConsoleLine(c.line);
        ASSERT_TRUE(parsed.ok) << parsed.error;
        EXPECT_EQ(parsed.command.kind, c.kind);
        EXPECT_EQ(parsed.command.name, c.name);
        EXPECT_EQ(parsed.command.port, c.port);
        EXPECT_EQ(parsed.command.value, c.value);
    }
}

TEST(ConsoleCommand, RejectsMalformedLinesWithATextThatNamesTheCommand)
{
    // Command names are case-sensitive, so "OUT" is unknown. 0x100000000 is 2 to the power of 32,
    // one more than 32 bits can hold. For "02zz" the digits are read in pairs, so the error names
    // only the second pair. A missing or surplus word gives the usage text.
    const std::pair<const char *, const char *> cases[] = {
        {"jump 3", "unknown command: jump"},
        {"OUT 1 2", "unknown command: OUT"},
        {"out 5 1", "out: PORT must be 0 to 4"},
        {"out -1 1", "out: PORT must be 0 to 4"},
        {"out 1", "out: usage: out PORT VALUE"},
        {"out 1 2 3", "out: usage: out PORT VALUE"},
        {"out 1 0x100000000", "out: '0x100000000' is not a 32-bit number"},
        {"out 1 12abc", "out: '12abc' is not a 32-bit number"},
        {"out 1 0x", "out: '0x' is not a 32-bit number"},
        {"burst 1 -5", "burst: '-5' is not a 32-bit number"},
        {"send", "send: usage: send MAILBOX ENTRY..."},
        {"send MB u32", "send: entry 'u32' is not TYPE:VALUE"},
        {"send MB u8:256", "send: '256' is not a number from 0 to 255"},
        {"send MB float:1", "send: unknown entry type 'float'"},
        {"sendraw MB", "sendraw: usage: sendraw MAILBOX HEX"},
        {"sendraw MB 123", "sendraw: HEX needs two digits per byte"},
        {"sendraw MB 02zz", "sendraw: 'zz' is not a hex byte"},
        {"sendraw MB 0200", "sendraw: a raw form cannot hold the byte 00"},
        {"checkpoint", "checkpoint: usage: checkpoint NAME"},
        {"checkpoint a b", "checkpoint: usage: checkpoint NAME"},
        {"restart now", "restart: usage: restart"},
        {"quit please", "quit: usage: quit"},
        {"call", "call: usage: call PROCESSOR ARG..."},
        {"call p bad\\q", "call: broken escape"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const ParsedLine parsed = parseConsoleLine(c.first);
        ASSERT_FALSE(parsed.ok);
        // rfind with position 0 can only match at the very start, so this is a prefix test: the
        // error may go on after the expected text.
        EXPECT_EQ(parsed.error.rfind(c.second, 0), 0u) << parsed.error;
    }
}

TEST(ConsoleCommand, SendCarriesTheRawFormOfItsEntries)
{
    // Words are split at spaces, so a space inside a string is written \s and "a\sb" becomes "a
    // b". The expected bytes are built with Message itself, which keeps this test independent of
    // the wire format.
    const ParsedLine parsed = parseConsoleLine("send MB u32:4 u32:0xFFFFFF3F str:a\\sb");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    vlmExtApps::Message expected;
    expected << 4u << 0xFFFFFF3Fu << std::string("a b");
    EXPECT_EQ(parsed.command.raw, expected.toRaw());
}

TEST(ConsoleCommand, SendRawTakesTheBytesUncheckedAcrossWords)
{
    // The hex words are joined in order: 02, 04ff and 0199 give the five bytes 02 04 ff 01 99.
    // They need not form a valid message.
    const ParsedLine parsed = parseConsoleLine("sendraw MB 02 04ff 0199");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.command.raw, std::string("\x02\x04\xff\x01\x99"));
}

TEST(ConsoleCommand, CallArgumentsAreUnescaped)
{
    // The doubled backslashes are C++ spelling; the parser sees two\swords and \x41. Escapes are
    // resolved after the split into words, so "two words" stays one argument, and \x41 is the
    // letter A.
    const ParsedLine parsed = parseConsoleLine("call proc one two\\swords \\x41");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.command.arguments, (std::vector<std::string>{"one", "two words", "A"}));
}

} // namespace
