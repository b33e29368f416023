// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TDipBox: one DIP switch of the panel, a check box drawn as the board picture draws it
// (picture/Switches.h). The whole box is its click area: it is only as wide as the check mark.

#include <QCheckBox>

class TDipBox : public QCheckBox {
    Q_OBJECT
public:
    TDipBox(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};
