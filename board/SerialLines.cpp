// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/SerialLines.h"

#include "board/SerialText.h"

namespace board {

// Collects serial bytes in m_partial across calls and gives them out as escaped lines. The buffer
// holds raw bytes and is escaped only on the way out, so LINE_CUT counts bytes received, not
// characters shown.
std::vector<std::string> SerialLines::feed(std::string_view bytes)
{
    std::vector<std::string> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            if (!m_partial.empty() && m_partial.back() == '\r')
                m_partial.pop_back();
            lines.push_back(serialText(m_partial));
            m_partial.clear();
            continue;
        }
        m_partial += c;
        if (m_partial.size() >= LINE_CUT) {
            // A CR may belong to the line end that comes next.
            const bool keepCr = m_partial.back() == '\r';
            // With 1000 bytes ending in CR, 999 go out and the CR starts the next piece, where a
            // directly following LF removes it.
            if (keepCr)
                m_partial.pop_back();
            lines.push_back(serialText(m_partial));
            m_partial = keepCr ? "\r" : "";
        }
    }
    return lines;
}

std::string SerialLines::partial() const
{
    return serialText(m_partial);
}

std::optional<std::string> SerialLines::flush()
{
    if (m_partial.empty())
        return std::nullopt;
    std::string line = serialText(m_partial);
    m_partial.clear();
    return line;
}

} // namespace board
