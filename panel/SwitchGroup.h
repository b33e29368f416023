// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TSwitchGroup: the group box around the tact switches or the DIP switches, drawn as the board
// picture draws it (picture/Switches.h), so the window and the headless picture agree.

#include <QGroupBox>

class TSwitchGroup : public QGroupBox {
    Q_OBJECT
public:
    TSwitchGroup(const QString& title, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
