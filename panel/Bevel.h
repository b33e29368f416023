// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TBevel of shape bsLeftLine: a lowered line along the control's left edge (shadow, then
// highlight one pixel to the right), as the separators between the bytes of a port are drawn.
// The line stands at the control's Left, not in the middle of its width.

#include <QWidget>

class TBevel : public QWidget {
    Q_OBJECT
public:
    explicit TBevel(QWidget* parent = nullptr);

    // Columns of the control that the line covers, from its left edge.
    static constexpr int LINE_WIDTH = 2;

protected:
    void paintEvent(QPaintEvent* event) override;
};
