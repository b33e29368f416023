// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The drawing of one seven-segment digit cell, pixel-exact, into a QImage: a pure function of the
// look and the segment mask, shared by the panel's digit control and the headless board picture.

#include <QImage>

#include "picture/VclTypes.h"

// Everything the drawing of one digit depends on. The drawing is a pure function of it.
struct LumDigitsLook {
    int height = 15;
    int digitsNumber = 1;
    TColor ledOnColor = clLime;
    TColor ledOffColor = clRed;
    TColor ledOutLineColor = clMaroon;
    TColor backgroundColor = clGreen;
    bool ledStatus = true;
};

// Width that the control takes for a look: (Height div 2) * DigitsNumber + 1.
int lumDigitsWidth(const LumDigitsLook& look);

// Draws the whole control: the first cell with `mask`, the other cells left transparent.
QImage drawLumDigits(const LumDigitsLook& look, int mask);

// Draws cell `position` (counted from 1) with `mask` onto an image of the control's size.
void drawLumDigit(QImage& image, const LumDigitsLook& look, int position, int mask);
