// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Splits a byte stream into lines ended by LF, CR or CR LF, across chunk boundaries.

#include <QByteArray>
#include <QByteArrayList>

class LineSplitter {
public:
    // Appends the lines completed by `chunk` to `lines`.
    void feed(const QByteArray& chunk, QByteArrayList& lines);
    // The unfinished rest at the end of the stream, as a line of its own (none when empty).
    bool takeTail(QByteArray& tail);
    bool hasTail() const { return !m_partial.isEmpty(); }
    // The unfinished line so far (the text a program prints before its line end).
    const QByteArray& partial() const { return m_partial; }

private:
    QByteArray m_partial;
    bool m_afterCr = false; // the last chunk ended in CR: a leading LF belongs to that line end
};
