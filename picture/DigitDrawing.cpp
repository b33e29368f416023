// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/DigitDrawing.h"

#include "picture/RasterCanvas.h"

namespace {

// Draws a seven-segment digit by tracing each lit segment's outline and flooding its inside.
// drawLumDigits makes a transparent image and hands it to drawLumDigit, which paints one cell:
// frame and background first, then the segments set in the mask, then the point, and last the
// diagonal cuts that part the segments. The order matters, because the flood fill finds a
// segment's inside by the background colour painted before it. segmentOf supplies closed outlines,
// each with a seed point for the fill.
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
    // The extra column is the right border of the last cell; neighbouring cells share theirs.
    // Height 60 with two digits gives 30 * 2 + 1 = 61.
    return (look.height / 2) * look.digitsNumber + 1;
}

void drawLumDigit(QImage& image, const LumDigitsLook& look, int position, int mask)
{
    // The pixels move into the canvas, so the caller's image gets its drawing back only at the end
    // of this function.
    RasterCanvas canvas(std::move(image));

    const int H = look.height;
    const int h = H / 2;
    const int L = h * (position - 1);
    const int R = h * position;

    canvas.penWidth = 1;
    canvas.penColor = look.ledOutLineColor;
    canvas.brushColor = look.backgroundColor;
    // R + 1 is excluded, so the frame covers columns L to R, and column R is also the first column
    // of the next cell.
    canvas.rectangle(L, 0, R + 1, H);

    const TColor lit = look.ledStatus ? look.ledOnColor : look.ledOffColor;
    canvas.penColor = lit;
    canvas.brushColor = lit;
    for (int bit = 0; bit <= 6; ++bit) {
        // Bits 0 to 6 select segments; bit 7 is the point and is tested separately below.
        if (!(mask & (1 << bit)))
            continue;
        const Segment s = segmentOf(bit, L, R, h, H);
        canvas.polyline(s.outline);
        canvas.floodFillSurface(s.seed.x(), s.seed.y(), look.backgroundColor);
    }
    if (mask & 0x80)
        canvas.ellipse(R - 6, H - 4, R, H);

    // The cuts overpaint segments already filled; drawn earlier, their background colour would be
    // flooded along with the segments.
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
