// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/ConsoleCommand.h"

#include "sim/board/Board.h"
#include "sim/console/EntryText.h"
#include "sim/console/HexDigit.h"

#include "extapps/Message.h"

#include <sstream>
#include <stdexcept>

namespace nBoardSim {

namespace {

// Turns one line of console text into a command or an error text. The line is split at white
// space, its first word picks a row of a table, and the row's limits on the word count are checked
// before the switch indexes the words. Cases with operands to convert check them there, and the
// first failure returns at once, dropping the partly filled command. Splitting comes before
// unescaping, so an escaped blank stays inside its word.
std::vector<std::string> splitBlanks(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

ParsedLine failure(const std::string &text)
{
    ParsedLine parsed;
    parsed.error = text;
    return parsed;
}

ParsedLine success(ConsoleCommand command)
{
    ParsedLine parsed;
    parsed.ok = true;
    parsed.command = std::move(command);
    return parsed;
}

// Accepts 0 to PORT_COUNT - 1 and leaves `port` untouched on failure.
bool parsePort(const std::string &text, std::uint32_t &port)
{
    std::uint64_t value;
    if (!parseUnsigned(text, PORT_COUNT - 1, value))
        return false;
    port = static_cast<std::uint32_t>(value);
    return true;
}

// The arity of each command: a usage text, and the least and most number of words after the
// command word (-1 for no limit).
struct Usage
{
    const char *word;
    CommandKind kind;
    const char *form;
    int least;
    int most;
};

// A new command needs a row here, and a case in parseConsoleLine when its words need more than the
// first one stored as the name.
const Usage USAGES[] = {
    {"out", CommandKind::Out, "out PORT VALUE", 2, 2},
    {"send", CommandKind::Send, "send MAILBOX ENTRY...", 1, -1},
    {"sendraw", CommandKind::SendRaw, "sendraw MAILBOX HEX", 2, -1},
    {"checkpoint", CommandKind::Checkpoint, "checkpoint NAME", 1, 1},
    {"restore", CommandKind::Restore, "restore NAME", 1, 1},
    {"restart", CommandKind::Restart, "restart", 0, 0},
    {"terminate", CommandKind::Terminate, "terminate", 0, 0},
    {"refuse", CommandKind::Refuse, "refuse MAILBOX", 1, 1},
    {"call", CommandKind::Call, "call PROCESSOR ARG...", 1, -1},
    {"burst", CommandKind::Burst, "burst PORT COUNT", 2, 2},
    {"ports", CommandKind::Ports, "ports", 0, 0},
    {"serial", CommandKind::Serial, "serial TEXT...", 1, -1},
    {"quit", CommandKind::Quit, "quit", 0, 0},
};

} // namespace

ParsedLine parseConsoleLine(const std::string &line)
{
    const std::vector<std::string> words = splitBlanks(line);
    if (words.empty())
        return success(ConsoleCommand());

    const Usage *usage = nullptr;
    for (const Usage &candidate : USAGES) {
        if (words[0] == candidate.word)
            usage = &candidate;
    }
    if (!usage)
        return failure("unknown command: " + words[0]);
    const int given = static_cast<int>(words.size()) - 1;
    // This check keeps the fixed indexes below in range: "out 1" has one word after the command,
    // fewer than 2, and gets the usage text instead of reaching words[2].
    if (given < usage->least || (usage->most >= 0 && given > usage->most))
        return failure(std::string(usage->word) + ": usage: " + usage->form);

    const std::string what = std::string(usage->word) + ": ";
    ConsoleCommand command;
    command.kind = usage->kind;
    // Stored before the kind is considered; the cases whose first word is not a name clear it
    // again.
    if (given >= 1)
        command.name = words[1];

    switch (usage->kind) {
    case CommandKind::Out:
    case CommandKind::Burst: {
        if (!parsePort(words[1], command.port))
            return failure(what + "PORT must be 0 to 4, not '" + words[1] + "'");
        std::uint64_t value;
        if (!parseUnsigned(words[2], 0xFFFFFFFFu, value))
            return failure(what + "'" + words[2] + "' is not a 32-bit number (decimal, or hex with 0x)");
        command.value = static_cast<std::uint32_t>(value);
        command.name.clear();
        break;
    }
    // Entries start at the third word, after the mailbox. With none given, the raw form is that of
    // an empty message.
    case CommandKind::Send: {
        vlmExtApps::Message message;
        std::string error;
        for (std::size_t i = 2; i < words.size(); ++i) {
            if (!appendEntry(message, words[i], error))
                return failure(what + error);
        }
        command.raw = message.toRaw();
        break;
    }
    // The hex words are joined before pairing, so blanks may fall anywhere: "0 a41" becomes
    // "0a41", the bytes 0a and 41.
    case CommandKind::SendRaw: {
        std::string hex;
        for (std::size_t i = 2; i < words.size(); ++i)
            hex += words[i];
        if (hex.size() % 2 != 0)
            return failure(what + "HEX needs two digits per byte");
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int high = hexDigit(hex[i]);
            const int low = hexDigit(hex[i + 1]);
            if (high < 0 || low < 0)
                return failure(what + "'" + hex.substr(i, 2) + "' is not a hex byte");
            // For "41" this is 4 * 16 + 1 = 65, the letter A.
            const char byte = static_cast<char>(high * 16 + low);
            if (byte == '\0')
                return failure(what + "a raw form cannot hold the byte 00");
            command.raw += byte;
        }
        break;
    }
    // Each argument is unescaped separately and stays its own element, so one holding a blank is
    // not split. A processor name alone gives an empty list.
    case CommandKind::Call: {
        std::string error;
        for (std::size_t i = 2; i < words.size(); ++i) {
            std::string argument;
            if (!unescapeToken(words[i], argument, error))
                return failure(what + error);
            command.arguments.push_back(argument);
        }
        break;
    }
    case CommandKind::Serial: {
        // Words joined by one blank; \s, \\ and \xHH as in str entries (\x0a for a line end).
        std::string error;
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::string part;
            if (!unescapeToken(words[i], part, error))
                return failure(what + error);
            // The blank goes before each part but the first. Runs of blanks in the line shrink to
            // one; to send more, write them as \s.
            command.raw += (i > 1 ? " " : "") + part;
        }
        command.name.clear();
        break;
    }
    // The remaining commands are complete already: they use the name stored above or take no
    // words.
    default:
        break;
    }
    return success(std::move(command));
}

} // namespace nBoardSim
