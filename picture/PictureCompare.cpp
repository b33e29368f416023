// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/PictureCompare.h"

namespace picture {

// Reduces both pictures to RGB32, counts the pixels whose colour differs and paints the diff
// picture in the same pass; the reference's size drives the loops, so actual must have that size
// too.
Comparison comparePictures(const QImage& actual, const QImage& reference)
{
    const QImage a = actual.convertToFormat(QImage::Format_RGB32);
    const QImage r = reference.convertToFormat(QImage::Format_RGB32);
    Comparison result;
    // Widening the first factor makes the product 64-bit.
    result.total = qint64(r.width()) * r.height();
    result.diff = QImage(r.size(), QImage::Format_RGB32);
    for (int y = 0; y < r.height(); ++y) {
        const auto* lineA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lineR = reinterpret_cast<const QRgb*>(r.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(result.diff.scanLine(y));
        for (int x = 0; x < r.width(); ++x) {
            if ((lineA[x] & RGB_MASK) != (lineR[x] & RGB_MASK)) {
                ++result.differing;
                out[x] = qRgb(255, 0, 0);
            } else {
                // Light grey keeps the board recognisable without competing with the red.
                const int grey = 160 + qGray(lineR[x]) * 95 / 255;
                // Black in the reference becomes 160 and white 160 + 95 = 255, so dark parts stay
                // visible but pale.
                out[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return result;
}

} // namespace picture
