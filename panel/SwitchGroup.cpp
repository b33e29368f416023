// SPDX-License-Identifier: GPL-3.0-or-later
#include "SwitchGroup.h"

#include <QPainter>

#include "picture/Switches.h"

// Paints the whole group box from its size and title and leaves out QGroupBox's own painting, so
// the style adds no frame.
TSwitchGroup::TSwitchGroup(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
}

void TSwitchGroup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture::groupFrame(size(), title()));
}
