// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TStatusMark: the small round mark on the board picture that shows the link to the simulation at
// a glance (green connected, amber waiting, orange lost, red when the bridge cannot serve), with
// the state in words as its tooltip. It lies over the picture and moves nothing else.

#include <QColor>
#include <QWidget>

#include "ConnectionState.h"
#include "picture/BoardLayout.h"

class TStatusMark : public QWidget {
    Q_OBJECT
public:
    // Where it lies on the board picture.
    static constexpr QRect GEOMETRY = picture::LINK_MARK;

    explicit TStatusMark(QWidget* parent = nullptr);

    void showState(const ConnectionState& state);
    QColor color() const { return m_color; }

    static QColor colorOf(ConnectionState::Kind kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};
