// SPDX-License-Identifier: GPL-3.0-or-later
#include "StatusMark.h"

#include <QPainter>

#include "picture/Switches.h"

// Turns a connection state into a tooltip and a colour, and paints the mark from the stored colour
// alone. The constructor shows a default ConnectionState, so the mark has a colour before its
// first paint.
TStatusMark::TStatusMark(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("StatusMark"));
    setGeometry(GEOMETRY);
    showState(ConnectionState());
}

QColor TStatusMark::colorOf(ConnectionState::Kind kind)
{
    switch (kind) {
    case ConnectionState::Kind::Connected:
        return picture::linkColor(picture::Link::Connected);
    case ConnectionState::Kind::Waiting:
        return picture::linkColor(picture::Link::Waiting);
    case ConnectionState::Kind::Lost:
        return picture::linkColor(picture::Link::Lost);
    case ConnectionState::Kind::AnotherBridge:
    case ConnectionState::Kind::Ended:
    case ConnectionState::Kind::NotFound:
        break;
    }
    return picture::linkColor(picture::Link::Failed);
}

void TStatusMark::showState(const ConnectionState& state)
{
    setToolTip(state.text());
    const QColor color = colorOf(state.kind());
    // The tooltip is set on every call, because two kinds can share a colour and still differ in
    // words; only a new colour needs a repaint.
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void TStatusMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawImage(0, 0, picture::linkMark(size(), m_color));
}
