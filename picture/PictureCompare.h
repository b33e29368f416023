// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Two pictures of the same size compared pixel by pixel, with a picture of where they differ.

#include <QImage>

namespace picture {

struct Comparison {
    qint64 differing = 0;
    qint64 total = 0;
    // The reference faded to grey with the differing pixels in red.
    QImage diff;
};

// Both pictures must have the same size; colours are compared without alpha.
Comparison comparePictures(const QImage& actual, const QImage& reference);

// A share of pixels in parts per million ("0.1%" is 1000).
constexpr qint64 PPM = 1000000;
// True when no more than `ppm` of the pixels differ.
constexpr bool withinTolerance(qint64 differing, qint64 total, qint64 ppm)
{
    return differing * PPM <= ppm * total;
}

} // namespace picture
