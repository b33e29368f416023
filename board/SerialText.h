// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial line's bytes as text that any page, XML file, YAML scalar or terminal takes: valid
// UTF-8 stays as it is, every byte that is not part of a valid UTF-8 character is written "\xhh",
// a backslash "\\" and a control character "\xhh" (line feeds and tabs too, unless kept). So
// nothing is dropped and the bytes can be told from the text.

#include <optional>
#include <string>
#include <string_view>

namespace board {

// keepLineBreaks: LF stays a line break (and a CR right before it is left out).
std::string serialText(std::string_view bytes, bool keepLineBreaks = false);

// The bytes that serialText(bytes) wrote: "\xhh" is the byte hh, "\\" a backslash, everything
// else itself. Empty with *error saying why for any other backslash.
std::optional<std::string> serialBytes(std::string_view text, std::string *error);

// The length of the valid UTF-8 character at the start of `bytes`; 0 when it does not start with one.
std::size_t utf8CharLength(std::string_view bytes);

} // namespace board
