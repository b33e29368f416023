// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/InputItemReader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pinrelay {

namespace {

constexpr std::size_t CHUNK_SIZE = 64 * 1024;

// LF ends the line, so within a line only these separate tokens. Other control characters (a
// vertical tab, a NUL) belong to the token and make it a bad one that is reported.
bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string rejection(const std::string &text, const std::string &reason)
{
    return "ERROR: ignored input \"" + printableLine(text) + "\": " + reason;
}

} // namespace

InputItemReader::InputItemReader(int fd) : m_fd(fd), m_chunk(CHUNK_SIZE)
{
    m_line.reserve(MAX_LINE_LENGTH);
}

InputEvent InputItemReader::next(bool mayWait)
{
    InputEvent event;
    for (;;) {
        while (m_token < m_line.size() && isSeparator(m_line[m_token]))
            ++m_token;
        if (m_token < m_line.size()) {
            std::size_t tokenEnd = m_token;
            while (tokenEnd < m_line.size() && !isSeparator(m_line[tokenEnd]))
                ++tokenEnd;
            const char *begin = m_line.data() + m_token;
            const char *end = m_line.data() + tokenEnd;
            m_token = tokenEnd;
            std::string problem;
            if (parseInputItem(begin, end, event.item, problem)) {
                event.kind = InputEvent::Kind::Item;
            } else {
                event.kind = InputEvent::Kind::Rejected;
                event.report = rejection(std::string(begin, end), problem);
            }
            return event;
        }

        if (!mayWait && !lineAvailable()) {
            event.kind = InputEvent::Kind::Pending;
            return event;
        }
        std::string overlong;
        if (!nextLine(overlong)) {
            event.kind = InputEvent::Kind::End;
            return event;
        }
        if (!overlong.empty()) {
            event.kind = InputEvent::Kind::Rejected;
            event.report = std::move(overlong);
            return event;
        }
    }
}

bool InputItemReader::nextLine(std::string &overlong)
{
    m_line.clear();
    m_token = 0;
    for (;;) {
        // A last line without a line end still counts.
        if (m_chunkStart == m_chunkEnd && !fill())
            return !m_line.empty();
        const char *start = m_chunk.data() + m_chunkStart;
        const std::size_t available = m_chunkEnd - m_chunkStart;
        const char *lineEnd = static_cast<const char *>(std::memchr(start, '\n', available));
        const std::size_t length = lineEnd ? static_cast<std::size_t>(lineEnd - start) : available;
        m_chunkStart += lineEnd ? length + 1 : length;

        if (m_skipping) {
            m_skipping = lineEnd == nullptr;
            if (lineEnd)
                return true; // the empty rest of a reported line
            continue;
        }
        if (m_line.size() + length > MAX_LINE_LENGTH) {
            // Reported at once; only the start is kept for the report and the rest up to the line
            // end is dropped as it arrives.
            m_line.append(start, MAX_LINE_LENGTH - m_line.size());
            overlong = rejection(m_line, "line longer than " + std::to_string(MAX_LINE_LENGTH) + " bytes");
            m_line.clear();
            m_skipping = lineEnd == nullptr;
            return true;
        }
        m_line.append(start, length);
        if (lineEnd)
            return true;
    }
}

bool InputItemReader::lineAvailable() const
{
    return m_ended || std::memchr(m_chunk.data() + m_chunkStart, '\n', m_chunkEnd - m_chunkStart) != nullptr;
}

bool InputItemReader::fill()
{
    if (m_ended)
        return false;
    for (;;) {
        const ssize_t got = ::read(m_fd, m_chunk.data(), m_chunk.size());
        if (got > 0) {
            m_chunkStart = 0;
            m_chunkEnd = static_cast<std::size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        m_ended = true;
        return false;
    }
}

} // namespace pinrelay
