// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The text form of typed message entries, shared by the console (`send`) and the trace
// (`posted`): TYPE:VALUE with TYPE one of u8 u16 u32 u64 i8 i16 i32 i64 str bool char double.
//
// Integers are read in decimal or, with 0x, in hex and written in decimal; bool is true/false
// (1/0 accepted); double is written in the shortest form that reads back to the same value.
// str and char values are escaped so that an entry never holds a blank: \s blank, \\ backslash,
// \xHH any byte. char takes exactly one byte.

#include <cstdint>
#include <string>
#include <vector>

namespace vlmExtApps {
class Message;
}

namespace nBoardSim {

// Appends the entry written as `text` to `message`. On bad text returns false, sets `error` and
// leaves the message unchanged.
bool appendEntry(vlmExtApps::Message &message, const std::string &text, std::string &error);

// The entries of `message` from its first one, blank-separated, in the form above. The read
// position ends at the end.
std::string formatEntries(vlmExtApps::Message &message);

// Escaping of one text token; unescape fails (false, `error` set) on a broken escape.
std::string escapeToken(const std::string &value);
bool unescapeToken(const std::string &token, std::string &value, std::string &error);

// Unsigned and signed numbers of the console: decimal or 0x hex, within the given range.
bool parseUnsigned(const std::string &text, std::uint64_t max, std::uint64_t &value);
bool parseSigned(const std::string &text, std::int64_t min, std::int64_t max, std::int64_t &value);

} // namespace nBoardSim
