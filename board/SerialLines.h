// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial line's bytes as display lines for a view (the panel's, the web page's): each line
// escaped (board/SerialText.h), its line end (LF or CR LF) left out, a line longer than LINE_CUT
// bytes given out in pieces of that size, and the line under way given out by flush() when the
// view decides it has waited long enough. Memory: at most LINE_CUT bytes of a line under way.
// One thread at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

class SerialLines
{
public:
    static constexpr std::size_t LINE_CUT = 1000;

    // The lines that `bytes` complete.
    std::vector<std::string> feed(std::string_view bytes);
    // The line under way, if any; it then starts afresh (the rest of it comes as a line of its own).
    std::optional<std::string> flush();
    bool pending() const { return !m_partial.empty(); }
    // The line under way, escaped, without taking it.
    std::string partial() const;

private:
    std::string m_partial;
};

} // namespace board
