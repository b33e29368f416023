#include "LumDigits.h"

#include <QPainter>
#include <QResizeEvent>

#include "BoardPicture.h"
#include "RasterCanvas.h"

namespace {

struct Segment {
    QVector<QPoint> outline;
    QPoint seed;
};

// The seven segments of a cell: thickness 4 pixels, 3 pixels from the cell border.
Segment segmentOf(int bit, int L, int R, int h, int H)
{
    switch (bit) {
    case 0:
        return {{{R - 7, 5}, {R - 9, 3}, {L + 7, 3}, {L + 6, 5}, {L + 7, 7}, {R - 9, 7}, {R - 7, 5}}, {R - 11, 5}};
    case 1:
        return {{{R - 7, 5}, {R - 5, 7}, {R - 5, h - 4}, {R - 7, h - 2}, {R - 9, h - 4}, {R - 9, 7}, {R - 7, 5}},
                {R - 7, 11}};
    case 2:
        return {{{R - 7, h + 2}, {R - 5, h + 4}, {R - 5, H - 7}, {R - 7, H - 5}, {R - 9, H - 7}, {R - 9, h + 4},
                 {R - 7, h + 2}},
                {R - 7, h + 8}};
    case 3:
        return {{{R - 7, H - 5}, {R - 9, H - 3}, {L + 7, H - 3}, {L + 6, H - 5}, {L + 7, H - 7}, {R - 9, H - 7},
                 {R - 7, H - 5}},
                {R - 11, H - 5}};
    case 4:
        return {{{L + 5, h + 2}, {L + 3, h + 4}, {L + 3, H - 7}, {L + 5, H - 5}, {L + 7, H - 7}, {L + 7, h + 4},
                 {L + 5, h + 2}},
                {L + 5, h + 4}};
    case 5:
        return {{{L + 5, 5}, {L + 3, 7}, {L + 3, h - 4}, {L + 5, h - 2}, {L + 7, h - 4}, {L + 7, 7}, {L + 5, 5}},
                {L + 5, 11}};
    default:
        return {{{R - 5, h}, {R - 9, h + 4}, {L + 7, h + 4}, {L + 3, h}, {L + 7, h - 4}, {R - 9, h - 4}, {R - 5, h}},
                {R - 9, h}};
    }
}

} // namespace

int lumDigitsWidth(const LumDigitsLook& look)
{
    return (look.height / 2) * look.digitsNumber + 1;
}

void drawLumDigit(QImage& image, const LumDigitsLook& look, int position, int mask)
{
    RasterCanvas canvas(std::move(image));

    const int H = look.height;
    const int h = H / 2;
    const int L = h * (position - 1);
    const int R = h * position;

    canvas.penWidth = 1;
    canvas.penColor = look.ledOutLineColor;
    canvas.brushColor = look.backgroundColor;
    canvas.rectangle(L, 0, R + 1, H);

    const TColor lit = look.ledStatus ? look.ledOnColor : look.ledOffColor;
    canvas.penColor = lit;
    canvas.brushColor = lit;
    for (int bit = 0; bit <= 6; ++bit) {
        if (!(mask & (1 << bit)))
            continue;
        const Segment s = segmentOf(bit, L, R, h, H);
        canvas.polyline(s.outline);
        canvas.floodFillSurface(s.seed.x(), s.seed.y(), look.backgroundColor);
    }
    if (mask & 0x80)
        canvas.ellipse(R - 6, H - 4, R, H);

    canvas.penWidth = 3;
    canvas.penColor = look.backgroundColor;
    canvas.brushColor = look.backgroundColor;
    const QPoint cuts[8][2] = {
        {{L + 3, 3}, {L + 11, 11}},         {{R - 5, 3}, {R - 13, 11}},
        {{L + 3, H - 3}, {L + 11, H - 11}}, {{R - 5, H - 3}, {R - 13, H - 11}},
        {{L + 3, h}, {L + 11, h + 8}},      {{L + 3, h}, {L + 11, h - 8}},
        {{R - 5, h}, {R - 13, h + 8}},      {{R - 5, h}, {R - 13, h - 8}},
    };
    for (const auto& cut : cuts)
        canvas.line(cut[0], cut[1]);

    image = canvas.takeImage();
}

QImage drawLumDigits(const LumDigitsLook& look, int mask)
{
    QImage image(lumDigitsWidth(look), look.height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    drawLumDigit(image, look, 1, mask);
    return image;
}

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
    if (m_canvas.size() != QSize(lumDigitsWidth(current), current.height)) {
        m_canvas = QImage(lumDigitsWidth(current), current.height, QImage::Format_ARGB32);
        m_canvas.fill(Qt::transparent);
    }
    drawLumDigit(m_canvas, current, position, mask);
}

void TLumDigits::updateWidth()
{
    const int w = lumDigitsWidth(look());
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
    m_canvas = QImage();
    DrawDigit(1, m_value);
    QPainter painter(this);
    painter.drawImage(0, 0, m_dimmed ? BoardPicture::dimmed(m_canvas) : m_canvas);
}
