// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nBoardSim {

// Cuts a byte stream read in pieces into lines: a line ends at LF; a CR before it is dropped.
// A line is kept up to a bound: whatever comes beyond it, up to the next LF, is skipped, so an
// input without line ends cannot fill the memory.
class LineSplitter
{
public:
    struct Line
    {
        std::string text; // the whole line, or its first `limit` bytes when it was too long
        bool tooLong = false;

        bool operator==(const Line &other) const { return text == other.text && tooLong == other.tooLong; }
    };

    // Long enough for a `serial` command carrying the UART's whole receive bound, escaped.
    static constexpr std::size_t DEFAULT_LIMIT = 256 * 1024;

    explicit LineSplitter(std::size_t limit = DEFAULT_LIMIT) : m_limit(limit) {}

    // The lines completed by `bytes`, in order.
    std::vector<Line> feed(const char *bytes, std::size_t count);
    // What is left at the end of the input, as a last line when not empty.
    std::vector<Line> finish();
    std::size_t limit() const { return m_limit; }

private:
    Line take();

    std::size_t m_limit;
    std::string m_partial;
    bool m_overlong = false;
};

} // namespace nBoardSim
