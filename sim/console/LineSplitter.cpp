// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/LineSplitter.h"

#include <algorithm>
#include <cstring>

namespace nBoardSim {

// Hands over the pending line and resets both the text and the flag, so the next line starts
// fresh.
LineSplitter::Line LineSplitter::take()
{
    Line line{std::move(m_partial), m_overlong};
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    m_partial.clear();
    m_overlong = false;
    // In a line that was cut, a CR at the end is text from its middle, so it stays.
    if (!line.tooLong && !line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    return line;
}

std::vector<LineSplitter::Line> LineSplitter::feed(const char *bytes, std::size_t count)
{
    std::vector<Line> lines;
    const char *const end = bytes + count;
    while (bytes < end) {
        const char *const newline = static_cast<const char *>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
        const char *const stop = newline ? newline : end;
        std::size_t length = static_cast<std::size_t>(stop - bytes);
        // One byte over the bound is kept until the line ends, so that a CR there still counts
        // as the line's end rather than as a byte too many.
        const std::size_t room = m_limit + 1 - std::min(m_partial.size(), m_limit + 1);
        // With a limit of 4 and "abc" pending, room is 2; once 5 bytes are held it is 0 and the
        // rest is skipped.
        if (length > room) {
            length = room;
            m_overlong = true;
        }
        m_partial.append(bytes, length);
        if (newline) {
            // With a limit of 4, "abcd\r" passes as "abcd", while "abcde" is cut to "abcd" and
            // marked too long.
            if (m_partial.size() > m_limit && !(m_partial.size() == m_limit + 1 && m_partial.back() == '\r'))
                m_overlong = true;
            if (m_overlong)
                m_partial.resize(std::min(m_partial.size(), m_limit));
            lines.push_back(take());
            bytes = newline + 1;
        } else {
            bytes = end;
        }
    }
    return lines;
}

std::vector<LineSplitter::Line> LineSplitter::finish()
{
    std::vector<Line> lines;
    // No LF follows here, so even a CR one past the limit makes the line too long.
    if (m_partial.size() > m_limit)
        m_overlong = true;
    if (m_overlong)
        m_partial.resize(std::min(m_partial.size(), m_limit));
    // With a limit of 0 the cut leaves no text, yet the overlong line is still reported.
    if (!m_partial.empty() || m_overlong)
        lines.push_back(take());
    return lines;
}

} // namespace nBoardSim
