// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bevel.h"

#include <QPainter>

namespace {

// Fills two one-pixel columns over the widget's full height, grey at x = 0 and white at x = 1, and
// leaves the remaining width unpainted.
constexpr QRgb clBtnShadow = 0xFFA0A0A0u;
constexpr QRgb clBtnHighlight = 0xFFFFFFFFu;

} // namespace

TBevel::TBevel(QWidget* parent)
    : QWidget(parent)
{
}

void TBevel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(0, 0, 1, height(), QColor::fromRgb(clBtnShadow));
    painter.fillRect(1, 0, 1, height(), QColor::fromRgb(clBtnHighlight));
}
