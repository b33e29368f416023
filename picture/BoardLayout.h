// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where everything of the board picture lies: the upper left part of the panel's window, from the
// board image down to the row of digits and switches. The panel places its controls by these
// rectangles and the headless picture draws at them, so the two cannot drift apart.

#include <QFont>
#include <QRect>
#include <QSize>

#include "picture/DigitDrawing.h"

namespace picture {

// The whole picture: the board image (289 wide) over the row of digits and switch groups, which
// ends at 224 + 49.
constexpr QSize SIZE{289, 273};

constexpr QRect BOARD_IMAGE{0, 0, 289, 225};
constexpr QRect LED{262, 17, 6, 5};
// The link mark on a bare stretch of board between a mounting hole and the expansion header.
constexpr QRect LINK_MARK{34, 6, 11, 11};
constexpr QRect LEFT_DIGIT{0, 224, 25, 49};
constexpr QRect RIGHT_DIGIT{24, 224, 25, 49};
constexpr QRect TACT_GROUP{50, 224, 100, 49};
constexpr QRect DIP_GROUP{148, 224, 134, 49};

constexpr int TACT_COUNT = 4;
constexpr int DIP_COUNT = 8;

// Button `index` (0..3, captions "4", "3", "2", "1") inside the tact switch group.
constexpr QRect tactButton(int index)
{
    return {6 + 22 * index, 16, 23, 22};
}
// The caption of button `index`: the board's switch number.
constexpr int tactNumberOf(int index)
{
    return TACT_COUNT - index;
}

// Box `index` (0..7, DIP 1 to 8) inside the DIP switch group; the boxes are only as wide as the
// check mark.
constexpr QRect dipBox(int index)
{
    constexpr int WIDTHS[DIP_COUNT] = {14, 17, 17, 17, 17, 17, 17, 16};
    return {4 + 16 * index, 16, WIDTHS[index], 17};
}

// Both digits as the panel sets them up.
constexpr LumDigitsLook DIGIT_LOOK{49, 1, clRed, clGreen, clBlack, clNavy, true};

// The window's colour and text.
constexpr TColor FACE = clBtnFace;
// "ＭＳ Ｐゴシック" 12 pixels; IPA P Gothic has the same proportional metrics on Linux.
QFont panelFont();

} // namespace picture
