// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSpeedButton: a push button that reports which mouse button went down and up on it, so the
// form can act on the left button only. It is drawn as the board picture draws a tact switch
// (picture/Switches.h): raised, sunken while held.

#include <QToolButton>

class TSpeedButton : public QToolButton {
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget* parent = nullptr);

signals:
    void mouseDown(Qt::MouseButton button);
    void mouseUp(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
