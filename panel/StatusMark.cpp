#include "StatusMark.h"

#include <QPainter>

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
        return QColor(40, 220, 40);
    case ConnectionState::Kind::Waiting:
        return QColor(255, 200, 0);
    case ConnectionState::Kind::Lost:
        return QColor(255, 128, 0);
    case ConnectionState::Kind::AnotherBridge:
    case ConnectionState::Kind::Ended:
    case ConnectionState::Kind::NotFound:
        break;
    }
    return QColor(230, 30, 30);
}

void TStatusMark::showState(const ConnectionState& state)
{
    setToolTip(state.text());
    const QColor color = colorOf(state.kind());
    if (color != m_color) {
        m_color = color;
        update();
    }
}

void TStatusMark::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 20, 20), 1.2));
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8));
}
