// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TLogMemo: the panel's log view. A read-only list of lines that keeps the last MAX_LINES and
// paints only the lines in sight, so appending costs the same at line ten and at line ten million
// (a text document would lay out and trim every line it is given).

#include <QAbstractScrollArea>
#include <QString>
#include <QStringList>

#include <deque>

#include "DosCommand.h"

class TLogMemo : public QAbstractScrollArea, public TLinesTarget {
    Q_OBJECT
public:
    static constexpr int MAX_LINES = 10000;

    explicit TLogMemo(QWidget* parent = nullptr);

    // TLinesTarget: appends a batch; the view follows the end while it is scrolled to the end.
    void addLines(const QStringList& lines) override;
    void clear();
    void setText(const QString& text);

    int lineCount() const { return static_cast<int>(m_lines.size()); }
    const QString& line(int index) const { return m_lines[static_cast<size_t>(index)]; }
    // All lines joined by "\n".
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateScrollBars(bool followEnd);
    int lineHeight() const;
    int visibleLines() const;

    std::deque<QString> m_lines;
    int m_widest = 0; // widest line seen, in pixels, for the horizontal scroll bar
};
