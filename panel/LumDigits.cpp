// SPDX-License-Identifier: GPL-3.0-or-later
#include "LumDigits.h"

#include <QPainter>
#include <QResizeEvent>

#include "picture/BoardPicture.h"

// Draws a segment mask as an LED digit and repaints when its look changes. The colour, state and
// value setters store the new value and call Invalidate, which counts the request and schedules a
// paint. The height is the widget's own, and look() adds it to the stored values; the width is
// derived from that look, so updateWidth runs on a resize, on a new digit count and before
// painting.
TLumDigits::TLumDigits(QWidget* owner)
    : QWidget(owner)
{
    resize(15, 15);
    m_timer.setInterval(m_blinkingSpeed);
    m_timer.setSingleShot(false);
    connect(&m_timer, &QTimer::timeout, this, &TLumDigits::BlinkTimerTick);
    if (m_blinking)
        m_timer.start();
    setAttribute(Qt::WA_TranslucentBackground);
}

TLumDigits::~TLumDigits()
{
    m_timer.stop();
}

void TLumDigits::Invalidate()
{
    ++m_repaintRequests;
    update();
}

void TLumDigits::setLedOnColor(TColor color)
{
    m_look.ledOnColor = color;
    Invalidate();
}

void TLumDigits::setLedOffColor(TColor color)
{
    m_look.ledOffColor = color;
    Invalidate();
}

void TLumDigits::setLedOutLineColor(TColor color)
{
    m_look.ledOutLineColor = color;
    Invalidate();
}

void TLumDigits::setBackgroundColor(TColor color)
{
    m_look.backgroundColor = color;
    Invalidate();
}

void TLumDigits::setBlinkingSpeed(int milliseconds)
{
    // The new interval takes effect with the next tick; the picture does not change.
    m_timer.setInterval(milliseconds);
    m_blinkingSpeed = milliseconds;
}

void TLumDigits::setLedStatus(bool on)
{
    m_look.ledStatus = on;
    Invalidate();
}

void TLumDigits::setBlinking(bool blinking)
{
    // Stopping leaves LedStatus as the last tick set it; it is not switched back on.
    m_blinking = blinking;
    if (blinking)
        m_timer.start();
    else
        m_timer.stop();
    Invalidate();
}

void TLumDigits::setDigitsNumber(int number)
{
    m_look.digitsNumber = number;
    updateWidth();
    Invalidate();
}

void TLumDigits::setValue(int value)
{
    m_value = value;
    Invalidate();
}

void TLumDigits::BlinkTimerTick()
{
    // setLedStatus already invalidates, so each tick counts two repaint requests.
    setLedStatus(!LedStatus());
    Invalidate();
}

LumDigitsLook TLumDigits::look() const
{
    LumDigitsLook current = m_look;
    current.height = height();
    return current;
}

void TLumDigits::setDimmed(bool dimmed)
{
    // Repeating the same state requests no repaint.
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    Invalidate();
}

QImage TLumDigits::picture() const
{
    const QImage image = drawLumDigits(look(), m_value);
    return m_dimmed ? BoardPicture::dimmed(image) : image;
}

void TLumDigits::DrawDigit(int position, int mask)
{
    const LumDigitsLook current = look();
    // The canvas is kept while its size fits, so cells drawn by earlier calls stay in the image.
    if (m_canvas.size() != QSize(lumDigitsWidth(current), current.height)) {
        m_canvas = QImage(lumDigitsWidth(current), current.height, QImage::Format_ARGB32);
        m_canvas.fill(Qt::transparent);
    }
    drawLumDigit(m_canvas, current, position, mask);
}

void TLumDigits::updateWidth()
{
    const int w = lumDigitsWidth(look());
    // resize leads back here through resizeEvent; the second pass finds the width equal and ends
    // the recursion.
    if (width() != w)
        resize(w, height());
}

void TLumDigits::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateWidth();
}

void TLumDigits::paintEvent(QPaintEvent*)
{
    // Paint: the width follows Height and DigitsNumber; only the first cell is drawn.
    updateWidth();
    // Dropping the canvas makes DrawDigit start from a transparent one, so nothing of the last
    // paint or of other cells shows through.
    m_canvas = QImage();
    DrawDigit(1, m_value);
    QPainter painter(this);
    painter.drawImage(0, 0, m_dimmed ? BoardPicture::dimmed(m_canvas) : m_canvas);
}
