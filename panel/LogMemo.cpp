// SPDX-License-Identifier: GPL-3.0-or-later
#include "LogMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

// Keeps log lines in a deque and draws them straight onto the viewport, with the vertical scroll
// bar counting lines and the horizontal one pixels. A change to the lines goes through
// updateScrollBars, which refits both ranges, and then asks for a repaint; paintEvent picks its
// lines from the scroll bar values. Whether the view follows new output depends on the bar
// standing at its maximum beforehand.
TLogMemo::TLogMemo(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

int TLogMemo::lineHeight() const
{
    // At least 1, because visibleLines divides by it.
    return std::max(1, fontMetrics().lineSpacing());
}

int TLogMemo::visibleLines() const
{
    return std::max(1, viewport()->height() / lineHeight());
}

void TLogMemo::addLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    // Read before the range grows, since afterwards the old position would no longer be the
    // maximum.
    const bool atEnd = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    const qsizetype first = lines.size() > MAX_LINES ? lines.size() - MAX_LINES : 0;
    const QFontMetrics metrics = fontMetrics();
    for (qsizetype i = first; i < lines.size(); ++i) {
        m_lines.push_back(lines[i]);
        // Measuring every line of a flood would cost more than the rest; its length is a fair bound.
        if (lines[i].size() * metrics.averageCharWidth() > m_widest)
            m_widest = std::max(m_widest, metrics.horizontalAdvance(lines[i]));
    }
    // 9990 lines kept plus 20 new ones leave an excess of 10, taken off the front. m_widest is not
    // lowered for them.
    const size_t excess = m_lines.size() > MAX_LINES ? m_lines.size() - MAX_LINES : 0;
    m_lines.erase(m_lines.begin(), m_lines.begin() + static_cast<std::ptrdiff_t>(excess));
    updateScrollBars(atEnd);
    viewport()->update();
}

void TLogMemo::clear()
{
    m_lines.clear();
    m_widest = 0;
    updateScrollBars(true);
    viewport()->update();
}

void TLogMemo::setText(const QString& text)
{
    clear();
    // An empty text still gives one empty line, since split returns one empty part.
    addLines(text.split(QLatin1Char('\n')));
}

QString TLogMemo::text() const
{
    QString all;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i)
            all += QLatin1Char('\n');
        all += m_lines[i];
    }
    return all;
}

void TLogMemo::updateScrollBars(bool followEnd)
{
    QScrollBar* v = verticalScrollBar();
    // 100 lines with 6 in view give a maximum of 94, the first line shown at the end.
    v->setRange(0, std::max(0, lineCount() - visibleLines()));
    v->setPageStep(visibleLines());
    v->setSingleStep(1);
    if (followEnd)
        v->setValue(v->maximum());
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_widest + 8 - viewport()->width()));
    h->setPageStep(viewport()->width());
}

void TLogMemo::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The position is compared with the old maximum, so a view at the end stays there when the
    // height changes.
    updateScrollBars(verticalScrollBar()->value() >= verticalScrollBar()->maximum());
}

void TLogMemo::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int height = lineHeight();
    const int first = verticalScrollBar()->value();
    const int last = std::min(lineCount(), first + visibleLines() + 1);
    const int x = 3 - horizontalScrollBar()->value();
    // drawText takes the baseline: with height 16 and ascent 12 the second visible line is drawn
    // at y 1 + 16 + 12 = 29.
    const int ascent = fontMetrics().ascent();
    for (int i = first; i < last; ++i)
        painter.drawText(x, 1 + (i - first) * height + ascent, line(i));
}

void TLogMemo::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        // There is no selection, so Copy takes all the lines kept.
        QApplication::clipboard()->setText(text());
        return;
    }
    QScrollBar* v = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_Up: v->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: v->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_PageUp: v->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: v->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Home: v->triggerAction(QAbstractSlider::SliderToMinimum); return;
    case Qt::Key_End: v->triggerAction(QAbstractSlider::SliderToMaximum); return;
    default: QAbstractScrollArea::keyPressEvent(event);
    }
}
