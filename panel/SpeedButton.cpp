// SPDX-License-Identifier: GPL-3.0-or-later
#include "SpeedButton.h"

#include <QMouseEvent>
#include <QPainter>

#include "picture/Switches.h"

// Lets QToolButton handle each mouse press and release first and only then signals which button it
// was, so a connected slot already finds isDown() up to date; painting draws the whole face from
// that same state.
TSpeedButton::TSpeedButton(QWidget* parent)
    : QToolButton(parent)
{
    // A speed button never takes the keyboard focus.
    setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::mousePressEvent(QMouseEvent* event)
{
    QToolButton::mousePressEvent(event);
    emit mouseDown(event->button());
}

void TSpeedButton::mouseReleaseEvent(QMouseEvent* event)
{
    QToolButton::mouseReleaseEvent(event);
    emit mouseUp(event->button());
}

void TSpeedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture::tactButton(size(), text(), isDown()));
}
