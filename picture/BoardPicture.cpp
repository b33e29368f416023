// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/BoardPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace BoardPicture {

namespace {

// Paints the board, the lit LED and the program icon with QPainter at fixed pixel positions, and
// fades finished images. Painting runs from back to front, so a later shape covers an earlier one.
// The helpers set the pen and brush they need and do not restore them, so the code after a helper
// call has to set its own again. board() draws text, which in Qt needs a QGuiApplication.
const QColor PCB(22, 100, 52);
const QColor PCB_DARK(12, 66, 34);
const QColor TRACE(40, 130, 72);
const QColor SILK(236, 240, 228);
const QColor GOLD(212, 175, 55);
const QColor PIN(196, 200, 204);
const QColor PLASTIC(28, 28, 30);

// Sized in pixels, not points, so the lettering fits the fixed coordinates whatever the screen's
// DPI.
QFont silkFont(int pixels, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Two filled discs on one centre, radius 6.5 and then 3.5, leave a gold ring 3 pixels wide.
void mountingHole(QPainter& p, QPointF c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(GOLD);
    p.drawEllipse(c, 6.5, 6.5);
    p.setBrush(QColor(40, 40, 40));
    p.drawEllipse(c, 3.5, 3.5);
}

// x, y is the corner of the pin grid; the plastic starts one pixel up and left of it and is drawn
// first, as it lies under the pins. With x = 62, 20 columns at pitch 5 give a body 101 wide from x
// 61, and the last pin starts at 62 + 95 + 1 = 158.
void pinHeader(QPainter& p, int x, int y, int cols, int rows, int pitch = 5)
{
    p.setPen(Qt::NoPen);
    p.setBrush(PLASTIC);
    p.drawRect(x - 1, y - 1, cols * pitch + 1, rows * pitch + 1);
    p.setBrush(GOLD);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            p.drawRect(x + c * pitch + 1, y + r * pitch + 1, 2, 2);
}

void chip(QPainter& p, QRect body, int pinsPerSide, const QString& line1, const QString& line2)
{
    // Gull-wing pins on all four sides.
    p.setPen(Qt::NoPen);
    p.setBrush(PIN);
    // Three pixels at either end of a side stay free and the pins share the rest: 72 wide with 16
    // pins gives 66 / 16 = 4.125. The step stays fractional and each position is cut to an int on
    // its own, so rounding does not add up. The half step centres a pin in its share, which puts
    // the first at left + 3 + 2.
    const double stepX = double(body.width() - 6) / pinsPerSide;
    const double stepY = double(body.height() - 6) / pinsPerSide;
    for (int i = 0; i < pinsPerSide; ++i) {
        const int px = body.left() + 3 + int(i * stepX + stepX / 2);
        const int py = body.top() + 3 + int(i * stepY + stepY / 2);
        p.drawRect(px, body.top() - 4, 1, 4);
        // QRect::bottom() is the last row inside the body, so the pins start one below it; right()
        // works the same way.
        p.drawRect(px, body.bottom() + 1, 1, 4);
        p.drawRect(body.left() - 4, py, 4, 1);
        p.drawRect(body.right() + 1, py, 4, 1);
    }
    QLinearGradient shade(body.topLeft(), body.bottomRight());
    shade.setColorAt(0, QColor(58, 58, 62));
    shade.setColorAt(1, QColor(22, 22, 24));
    p.setBrush(shade);
    p.drawRect(body);
    p.setBrush(QColor(80, 80, 84));
    p.drawEllipse(QPointF(body.left() + 6, body.top() + 6), 2, 2);
    p.setPen(QColor(210, 210, 210));
    p.setFont(silkFont(11, true));
    // The first line gets the upper half and the second the lower: in a body 68 high they span 4
    // to 34 and 32 to 64 from the top. An empty line draws nothing.
    p.drawText(body.adjusted(0, 4, 0, -body.height() / 2), Qt::AlignCenter, line1);
    p.setFont(silkFont(7));
    p.drawText(body.adjusted(0, body.height() / 2 - 2, 0, -4), Qt::AlignCenter, line2);
}

void smd(QPainter& p, int x, int y, bool vertical, QColor body)
{
    p.setPen(Qt::NoPen);
    // The whole part is filled in the contact colour and the body then covers the middle 4 of its
    // 6 pixels, which leaves one pixel of contact at each end.
    p.setBrush(PIN);
    if (vertical) {
        p.drawRect(x, y, 3, 6);
        p.setBrush(body);
        p.drawRect(x, y + 1, 3, 4);
    } else {
        p.drawRect(x, y, 6, 3);
        p.setBrush(body);
        p.drawRect(x + 1, y, 4, 3);
    }
}

} // namespace

QImage board()
{
    QImage image(WIDTH, HEIGHT, QImage::Format_RGB888);
    // The format has no alpha, so this grey stays visible in the corners outside the rounded
    // outline.
    image.fill(QColor(240, 240, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // The board itself, with a solder-mask edge.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(1, 1, WIDTH - 2, HEIGHT - 2), 8, 8);
    // The inner shape is 2 pixels smaller on each side, so this darker fill remains as a rim.
    p.fillPath(outline, PCB_DARK);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(3, 3, WIDTH - 6, HEIGHT - 6), 7, 7);
    QLinearGradient mask(0, 0, WIDTH, HEIGHT);
    mask.setColorAt(0, PCB.lighter(110));
    mask.setColorAt(1, PCB);
    p.fillPath(inner, mask);

    // Traces between the chip and the connectors.
    p.setPen(QPen(TRACE, 1.2));
    // Nine runs leave each side of the chip 6 pixels apart, and the slanted parts change the
    // spacing: on the right it widens to 8, so run 0 goes from y 78 to 68 and run 8 from 126 to
    // 132.
    for (int i = 0; i < 9; ++i) {
        p.drawLine(QPointF(118 + i * 6, 60), QPointF(118 + i * 6, 30));
        p.drawLine(QPointF(118 + i * 6, 30), QPointF(70 + i * 6, 18));
        p.drawLine(QPointF(170, 78 + i * 6), QPointF(205, 78 + i * 6));
        p.drawLine(QPointF(205, 78 + i * 6), QPointF(222, 68 + i * 8));
        p.drawLine(QPointF(90, 78 + i * 6), QPointF(52, 84 + i * 5));
        p.drawLine(QPointF(118 + i * 6, 130), QPointF(118 + i * 6, 190));
    }
    p.drawLine(QPointF(170, 70), QPointF(258, 20));
    p.drawLine(QPointF(258, 20), QPointF(262, 20));

    // Mounting holes.
    for (QPointF c : {QPointF(11, 11), QPointF(WIDTH - 12, HEIGHT - 12), QPointF(11, HEIGHT - 12),
                      QPointF(WIDTH - 60, 11)})
        mountingHole(p, c);

    // With smoothing on, one-pixel pen lines at whole coordinates would blur over two pixels. The
    // text is not affected, as it has its own hint.
    p.setRenderHint(QPainter::Antialiasing, false);

    // Expansion header along the top edge and the JTAG box header.
    pinHeader(p, 62, 8, 20, 2);
    // Text is drawn with the pen, and pinHeader() leaves the painter without one.
    p.setPen(SILK);
    p.setFont(silkFont(7));
    p.drawText(62, 27, QStringLiteral("CN1  EXT BUS"));
    pinHeader(p, 10, 40, 2, 10);
    p.setPen(SILK);
    p.drawText(8, 98, QStringLiteral("JTAG"));

    // USB and power jack on the left edge, serial port on the right.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(170, 172, 176));
    p.drawRect(3, 112, 18, 14);
    p.setBrush(QColor(90, 92, 96));
    p.drawRect(6, 116, 14, 6);
    p.setBrush(PLASTIC);
    p.drawRect(3, 140, 20, 18);
    p.setBrush(QColor(70, 70, 70));
    p.drawEllipse(QPoint(12, 149), 4, 4);
    p.setPen(SILK);
    p.drawText(25, 122, QStringLiteral("USB"));
    p.drawText(26, 153, QStringLiteral("DC5V"));

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 154, 160));
    p.drawRect(244, 64, 38, 62);
    p.setBrush(QColor(40, 60, 110));
    p.drawRect(250, 70, 26, 50);
    p.setBrush(GOLD);
    // Five contacts, then four in a second column set 4 pixels lower, so they lie between the
    // first: 74, 83, 92, 101, 110 against 78, 87, 96, 105.
    for (int i = 0; i < 5; ++i)
        p.drawRect(256, 74 + i * 9, 3, 3);
    for (int i = 0; i < 4; ++i)
        p.drawRect(266, 78 + i * 9, 3, 3);
    p.setPen(SILK);
    p.drawText(240, 136, QStringLiteral("RS-232C"));

    // The processor and its companions.
    p.setRenderHint(QPainter::Antialiasing);
    chip(p, QRect(96, 62, 72, 68), 16, QStringLiteral("ARM"), QStringLiteral("KVR7TDMI"));
    p.setRenderHint(QPainter::Antialiasing, false);
    // The same pin count goes on all four sides, so the steps differ: 24 / 6 = 4 across and 16 / 6
    // = 2.67 down.
    chip(p, QRect(196, 150, 30, 22), 6, QString(), QStringLiteral("SRAM"));
    chip(p, QRect(56, 150, 30, 22), 6, QString(), QStringLiteral("FLASH"));

    // Crystal.
    p.setPen(QPen(QColor(120, 120, 120)));
    p.setBrush(QColor(205, 208, 212));
    p.drawRoundedRect(182, 42, 22, 9, 4, 4);
    p.setPen(SILK);
    p.drawText(182, 40, QStringLiteral("X1 12MHz"));

    // Passives scattered around the chip.
    for (int i = 0; i < 6; ++i) {
        // Both columns keep clear of the large chip's pins, which reach from x 92 to 171: the left
        // parts end at 89 and the right ones start at 176.
        smd(p, 176, 84 + i * 7, false, QColor(150, 120, 80));
        smd(p, 84, 84 + i * 7, false, QColor(30, 30, 30));
        smd(p, 104 + i * 10, 140, true, QColor(150, 120, 80));
    }
    for (int i = 0; i < 8; ++i)
        smd(p, 100 + i * 9, 198, true, QColor(30, 30, 30));

    // The board's LED: its dark body lies under the lit-LED image at 262, 17.
    p.setPen(Qt::NoPen);
    p.setBrush(PIN);
    // The contact strip is 10 wide and starts 2 pixels left of the 6-wide body, so it shows 2
    // pixels at each end. The body has the size of ledOn(), which therefore covers it exactly.
    p.drawRect(LED_X - 2, LED_Y + 1, 10, 3);
    p.setBrush(QColor(70, 100, 40));
    p.drawRect(LED_X, LED_Y, 6, 5);
    p.setPen(SILK);
    p.drawText(LED_X - 6, LED_Y + 16, QStringLiteral("LED1"));
    smd(p, LED_X - 14, LED_Y + 1, false, QColor(30, 30, 30));

    // Reset button.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 150, 150));
    p.drawRect(236, 160, 18, 18);
    p.setBrush(QColor(60, 60, 60));
    p.drawEllipse(QPoint(245, 169), 5, 5);
    p.setPen(SILK);
    p.drawText(232, 190, QStringLiteral("RESET"));

    // Board name and the silkscreen frames of the parts that sit on the lower edge.
    p.setFont(silkFont(9, true));
    p.drawText(QRect(96, 170, 110, 14), Qt::AlignCenter, QStringLiteral("ZT-MKB-KVR"));
    p.setFont(silkFont(7));
    p.drawText(QRect(96, 183, 110, 10), Qt::AlignCenter, QStringLiteral("Voltaic  +ZTPLUS"));
    p.setPen(QPen(SILK, 1));
    p.setBrush(Qt::NoBrush);
    // With a pen, drawRect() reaches one pixel beyond the given size: 208 + 15 = 223 is the last
    // row of a picture 224 high, so a taller frame would lose its lower line.
    p.drawRect(2, 208, 46, 15);
    p.drawRect(52, 208, 94, 15);
    p.drawRect(150, 208, 130, 15);
    p.drawText(QRect(2, 209, 46, 14), Qt::AlignCenter, QStringLiteral("7SEG"));
    p.drawText(QRect(52, 209, 94, 14), Qt::AlignCenter, QStringLiteral("SW1-SW4"));
    p.drawText(QRect(150, 209, 130, 14), Qt::AlignCenter, QStringLiteral("DIP SW (FGPIO4)"));
    p.end();
    return image;
}

QImage ledOn()
{
    QImage image(6, 5, QImage::Format_RGB888);
    image.fill(QColor(128, 255, 0));
    return image;
}

QImage icon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it has to be cleared; what the rounded board does
    // not cover stays transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(PCB_DARK, 1));
    p.setBrush(PCB);
    // The half coordinates centre the one-pixel outline on whole pixels, which keeps its straight
    // sides sharp under smoothing.
    p.drawRoundedRect(QRectF(1.5, 3.5, 29, 25), 3, 3);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(PIN);
    for (int i = 0; i < 5; ++i) {
        // The pins frame the body drawn after them, which fills 10 to 20 both ways: one row ends
        // at 9, the other starts at 21.
        p.drawRect(11 + i * 2, 8, 1, 2);
        p.drawRect(11 + i * 2, 21, 1, 2);
        p.drawRect(8, 11 + i * 2, 2, 1);
        p.drawRect(21, 11 + i * 2, 2, 1);
    }
    p.setBrush(PLASTIC);
    p.drawRect(10, 10, 11, 11);
    p.setBrush(GOLD);
    for (int i = 0; i < 6; ++i)
        p.drawRect(5 + i * 4, 5, 2, 1);
    p.setBrush(QColor(128, 255, 0));
    p.drawRect(25, 23, 3, 3);
    p.setBrush(QColor(255, 40, 30));
    p.drawRect(4, 22, 6, 4);
    p.end();
    return image;
}

QImage dimmed(const QImage& image)
{
    // Two fifths of the colour over three fifths of a mid grey: lit and dark segments stay apart,
    // but nothing looks lit any more.
    constexpr int KEEP = 2, OF = 5, GREY = 128;
    // The loop below needs one QRgb per pixel, which this format gives. If the image already has
    // it the data is shared, but scanLine() detaches, so the caller's picture stays unchanged.
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = line[x];
            // Whole-number arithmetic, rounded down: 255 gives 894 / 5 = 178, 0 gives 384 / 5 =
            // 76, and 128 stays 128. Results keep within 76 to 178, so no clamping is needed.
            const auto fade = [](int c) { return (c * KEEP + GREY * (OF - KEEP)) / OF; };
            line[x] = qRgba(fade(qRed(p)), fade(qGreen(p)), fade(qBlue(p)), qAlpha(p));
        }
    }
    return result;
}

} // namespace BoardPicture
