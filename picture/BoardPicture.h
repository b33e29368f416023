// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The pictures of the panel, drawn in code: the evaluation board (286 x 224, 24 bit), the lit LED
// that lies over the board's LED at 262, 17, and the program icon.

#include <QImage>

namespace BoardPicture {

constexpr int WIDTH = 286;
constexpr int HEIGHT = 224;
constexpr int LED_X = 262;
constexpr int LED_Y = 17;

QImage board();
// 6 x 5 pixels of red 128, green 255, blue 0.
QImage ledOn();
// 32 x 32.
QImage icon();

// The same picture faded towards grey: how the digits and the LED look while no simulation is
// connected, so that a stale picture is not taken for a live one. Alpha is kept.
QImage dimmed(const QImage& image);

} // namespace BoardPicture
