// SPDX-License-Identifier: GPL-3.0-or-later
#include "DipBox.h"

#include <QPainter>

#include "picture/Switches.h"

// Paints the check box as an image made for its size and checked state, and accepts clicks
// anywhere in its rectangle; toggling stays with QCheckBox.
TDipBox::TDipBox(const QString& caption, QWidget* parent)
    : QCheckBox(caption, parent)
{
}

void TDipBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture::dipBox(size(), isChecked()));
}

bool TDipBox::hitButton(const QPoint& position) const
{
    return rect().contains(position);
}
