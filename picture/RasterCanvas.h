// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small raster canvas over a QImage with the drawing operations of a GDI canvas that the digit
// control needs. QPainter antialiases and has no flood fill, so the segments are drawn pixel by
// pixel here, which keeps every drawing deterministic and testable.

#include <QImage>
#include <QPoint>
#include <QVector>

#include "picture/VclTypes.h"

class RasterCanvas {
public:
    // A canvas of the given size, all pixels transparent.
    RasterCanvas(int width, int height);
    // A canvas that draws on (a converted copy of) an existing image.
    explicit RasterCanvas(QImage image);

    const QImage& image() const { return m_image; }
    QImage takeImage() { return std::move(m_image); }

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }

    TColor penColor = clBlack;
    int penWidth = 1;
    TColor brushColor = 0xFFFFFFFFu;

    TColor pixel(int x, int y) const;
    void setPixel(int x, int y, TColor color);

    // Outline with the pen, inside filled with the brush; (x2, y2) is excluded, as in GDI.
    void rectangle(int x1, int y1, int x2, int y2);
    // Lines through the points. A 1-pixel pen leaves out the last point of each line (GDI rule);
    // a wider pen is round and covers both ends.
    void polyline(const QVector<QPoint>& points);
    void line(QPoint from, QPoint to);
    // Surface fill: every pixel 4-connected to (x, y) that has the colour `surface` takes the
    // brush colour. Nothing happens when the seed itself has another colour.
    void floodFillSurface(int x, int y, TColor surface);
    // Ellipse inscribed in the box (x1, y1)-(x2, y2), (x2, y2) excluded, filled with the brush and
    // outlined with the pen.
    void ellipse(int x1, int y1, int x2, int y2);

private:
    void plot(int x, int y);
    void segment(QPoint from, QPoint to, bool includeLast);

    QImage m_image;
};
