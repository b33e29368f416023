// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/RasterCanvas.h"

#include <cmath>
#include <cstdlib>
#include <vector>

// Draws lines, boxes, ellipses and fills straight into the 32-bit pixels of one image. Lines pass
// from segment through plot to setPixel, which drops whatever lies outside, so shapes may overhang
// the image. Pen and brush are public fields read at the moment of drawing, so they must be set
// before each call that relies on them. The flood fill reads back what earlier calls painted,
// which makes the order of calls part of the result.
RasterCanvas::RasterCanvas(int width, int height)
    : m_image(width, height, QImage::Format_ARGB32)
{
    m_image.fill(Qt::transparent);
}

// The conversion guarantees one QRgb per pixel, which the casts in pixel and setPixel depend on.
RasterCanvas::RasterCanvas(QImage image)
    : m_image(image.convertToFormat(QImage::Format_ARGB32))
{
}

TColor RasterCanvas::pixel(int x, int y) const
{
    // Outside the image the answer is 0, the same value as a transparent pixel, so callers that
    // must tell them apart check the bounds themselves.
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return 0;
    return reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x];
}

void RasterCanvas::setPixel(int x, int y, TColor color)
{
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return;
    reinterpret_cast<QRgb*>(m_image.scanLine(y))[x] = color;
}

void RasterCanvas::plot(int x, int y)
{
    if (penWidth <= 1) {
        setPixel(x, y, penColor);
        return;
    }
    // Round pen: every pixel whose centre lies within half the pen width of the path's pixel.
    const int r = penWidth / 2;
    // Width 3 gives r = 1 and limit 2.25, so all nine pixels of the 3 by 3 block are set; width 2
    // gives limit 1 and a plus of five.
    const double limit = (penWidth / 2.0) * (penWidth / 2.0);
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= limit)
                setPixel(x + dx, y + dy, penColor);
}

void RasterCanvas::segment(QPoint from, QPoint to, bool includeLast)
{
    // Bresenham: 8-connected, so a closed outline stops a 4-connected fill.
    int x = from.x();
    int y = from.y();
    const int dx = std::abs(to.x() - x);
    const int dy = -std::abs(to.y() - y);
    const int sx = x < to.x() ? 1 : -1;
    const int sy = y < to.y() ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        // The end is tested before plotting, so a segment of length zero draws nothing unless
        // includeLast is set.
        const bool last = (x == to.x() && y == to.y());
        if (last) {
            if (includeLast)
                plot(x, y);
            break;
        }
        plot(x, y);
        // Both tests use the error from before either step. From (0,0) to (4,2) the path is (0,0),
        // (1,1), (2,1), (3,2), and then (4,2) if includeLast is set.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void RasterCanvas::line(QPoint from, QPoint to)
{
    segment(from, to, penWidth > 1);
}

void RasterCanvas::polyline(const QVector<QPoint>& points)
{
    // With a thin pen, a point left out as the end of one segment is plotted as the start of the
    // next, so an outline that returns to its first point has no gap.
    for (int i = 1; i < points.size(); ++i)
        segment(points[i - 1], points[i], penWidth > 1);
    if (points.size() == 1)
        plot(points[0].x(), points[0].y());
}

void RasterCanvas::rectangle(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            setPixel(x, y, brushColor);
    // The border is one pixel wide whatever the pen, and the caller's width is restored
    // afterwards.
    const int saved = penWidth;
    penWidth = 1;
    for (int x = x1; x < x2; ++x) {
        plot(x, y1);
        plot(x, y2 - 1);
    }
    for (int y = y1; y < y2; ++y) {
        plot(x1, y);
        plot(x2 - 1, y);
    }
    penWidth = saved;
}

void RasterCanvas::floodFillSurface(int x, int y, TColor surface)
{
    if (x < 0 || y < 0 || x >= width() || y >= height() || pixel(x, y) != surface)
        return;
    // Filled pixels would still match the surface, and the loop would never end.
    if (surface == brushColor)
        return;
    // Scan-line fill with an explicit stack: no recursion depth to worry about.
    std::vector<QPoint> stack{QPoint(x, y)};
    while (!stack.empty()) {
        const QPoint p = stack.back();
        stack.pop_back();
        int left = p.x();
        const int row = p.y();
        // A pixel can be on the stack several times: a run of five below a filled row is pushed
        // five times, the first one popped fills it, and the other four stop here.
        if (pixel(left, row) != surface)
            continue;
        while (left > 0 && pixel(left - 1, row) == surface)
            --left;
        int right = p.x();
        while (right + 1 < width() && pixel(right + 1, row) == surface)
            ++right;
        for (int cx = left; cx <= right; ++cx) {
            setPixel(cx, row, brushColor);
            if (row > 0 && pixel(cx, row - 1) == surface)
                stack.emplace_back(cx, row - 1);
            if (row + 1 < height() && pixel(cx, row + 1) == surface)
                stack.emplace_back(cx, row + 1);
        }
    }
}

void RasterCanvas::ellipse(int x1, int y1, int x2, int y2)
{
    // An empty box would also make a or b zero in the divisions below.
    if (x2 <= x1 || y2 <= y1)
        return;
    // A pixel belongs to the ellipse when its centre lies inside; the ring of those pixels that
    // touch the outside is the outline.
    const double cx = (x1 + x2) / 2.0;
    const double cy = (y1 + y2) / 2.0;
    const double a = (x2 - x1) / 2.0;
    const double b = (y2 - y1) / 2.0;
    auto inside = [&](int x, int y) {
        if (x < x1 || x >= x2 || y < y1 || y >= y2)
            return false;
        // Adding 0.5 measures from the pixel's centre. In a 4 by 4 box pixel (0,0) gives 0.5625 +
        // 0.5625 = 1.125 and is outside, while (1,0) gives 0.625 and is inside.
        const double nx = (x + 0.5 - cx) / a;
        const double ny = (y + 0.5 - cy) / b;
        return nx * nx + ny * ny <= 1.0;
    };
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x) {
            if (!inside(x, y))
                continue;
            const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
            setPixel(x, y, edge ? penColor : brushColor);
        }
}
