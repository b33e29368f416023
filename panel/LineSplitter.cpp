// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineSplitter.h"

// Cuts each chunk at its line ends, appending finished lines to the caller's list and carrying the
// unfinished rest in m_partial to the next call.
void LineSplitter::feed(const QByteArray& chunk, QByteArrayList& lines)
{
    const char* data = chunk.constData();
    const qsizetype size = chunk.size();
    qsizetype start = 0;
    qsizetype i = 0;
    // After "ab\r" has given "ab", a chunk "\ncd" skips its LF here; otherwise it would add an
    // empty line.
    if (m_afterCr && size > 0 && data[0] == '\n')
        start = i = 1;
    m_afterCr = false;
    for (; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        if (m_partial.isEmpty()) {
            lines.append(QByteArray(data + start, i - start));
        } else {
            m_partial.append(data + start, i - start);
            lines.append(m_partial);
            m_partial.clear();
        }
        if (c == '\r') {
            if (i + 1 < size) {
                if (data[i + 1] == '\n')
                    ++i;
            } else {
                m_afterCr = true;
            }
        }
        start = i + 1;
    }
    if (start < size)
        m_partial.append(data + start, size - start);
}

bool LineSplitter::takeTail(QByteArray& tail)
{
    // A stream fed afterwards must not lose a leading LF to the CR of this one.
    m_afterCr = false;
    if (m_partial.isEmpty())
        return false;
    tail = m_partial;
    m_partial.clear();
    return true;
}
