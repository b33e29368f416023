// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Text made safe for one line: a backslash is written "\\", each character of `alsoEscaped`
// with a backslash before it, and a control character "\xhh". Both the bridge's step reports and
// YAML's double-quoted scalars read it back.

#include <string>
#include <string_view>

namespace board {

std::string escapedText(std::string_view text, std::string_view alsoEscaped = {});

} // namespace board
