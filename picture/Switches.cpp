// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/Switches.h"

#include <QFontMetrics>
#include <QPainter>

#include "picture/BoardLayout.h"

namespace picture {

namespace {

// The classic three-dimensional colours around the button face.
const QColor HIGHLIGHT(255, 255, 255);
const QColor LIGHT(227, 227, 227);
const QColor SHADOW(160, 160, 160);
const QColor DARK_SHADOW(105, 105, 105);
const QColor TEXT(0, 0, 0);

QImage transparentImage(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so what the painter leaves untouched must be cleared
    // first.
    image.fill(Qt::transparent);
    return image;
}

// Two one-pixel frames: the outer pair of colours, then the inner pair, each with its top and
// left edges in the first colour.
void bevel(QPainter& p, QRect r, const QColor& outerTopLeft, const QColor& outerBottomRight,
           const QColor& innerTopLeft, const QColor& innerBottomRight)
{
    for (auto [topLeft, bottomRight] : {std::pair{outerTopLeft, outerBottomRight}, std::pair{innerTopLeft, innerBottomRight}}) {
        // The bottom and right lines run the full length and the other two stop one pixel short,
        // so the top right and bottom left corners take the bottomRight colour.
        p.setPen(bottomRight);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        p.setPen(topLeft);
        p.drawLine(r.left(), r.top(), r.right() - 1, r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom() - 1);
        // r is a copy, so shrinking it for the inner frame leaves the caller's rectangle alone.
        // After both rounds the bevel has used two pixels on each side.
        r.adjust(1, 1, -1, -1);
    }
}

} // namespace

QImage groupFrame(QSize size, const QString& title)
{
    QImage image = transparentImage(size);
    QPainter p(&image);
    const QFont font = panelFont();
    const QFontMetrics metrics(font);
    // The etched line runs through the middle of the caption.
    const int top = metrics.height() / 2;
    const QRect frame(0, top, size.width(), size.height() - top);
    p.setPen(SHADOW);
    p.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen covers one column and row more than the rectangle's size. For
    // a width of 100 the dark lines fall on columns 0 and 98, which leaves columns 1 and 99 for
    // the highlight beside them.
    p.drawRect(frame.adjusted(0, 0, -2, -2));
    p.setPen(HIGHLIGHT);
    p.drawLine(frame.left() + 1, frame.top() + 1, frame.right() - 2, frame.top() + 1);
    p.drawLine(frame.left() + 1, frame.top() + 1, frame.left() + 1, frame.bottom() - 2);
    p.drawLine(frame.left(), frame.bottom(), frame.right(), frame.bottom());
    p.drawLine(frame.right(), frame.top(), frame.right(), frame.bottom());
    if (!title.isEmpty()) {
        const QRect caption(8, 0, metrics.horizontalAdvance(title) + 2, metrics.height());
        // The face colour wipes out the etched lines behind the caption, so this has to follow the
        // frame and precede the text. The 2 extra pixels of width leave one free on either side of
        // the title.
        p.fillRect(caption, QColor::fromRgb(FACE));
        p.setFont(font);
        p.setPen(TEXT);
        p.drawText(caption.adjusted(1, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, title);
    }
    return image;
}

QImage tactButton(QSize size, const QString& caption, bool down)
{
    QImage image = transparentImage(size);
    QPainter p(&image);
    const QRect r(QPoint(0, 0), size);
    p.fillRect(r, QColor::fromRgb(FACE));
    // Swapping light and dark edges is what turns the raised face into a sunken one.
    if (down)
        bevel(p, r, DARK_SHADOW, HIGHLIGHT, SHADOW, LIGHT);
    else
        bevel(p, r, HIGHLIGHT, DARK_SHADOW, LIGHT, SHADOW);
    p.setFont(panelFont());
    p.setPen(TEXT);
    // A held button's caption sinks with it.
    p.drawText(r.translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter, caption);
    return image;
}

QImage dipBox(QSize size, bool checked)
{
    constexpr int BOX = 13;
    QImage image = transparentImage(size);
    QPainter p(&image);
    // Centred in height only: an image 17 high puts the box at row 2, against the left edge.
    const QRect box(0, (size.height() - BOX) / 2, BOX, BOX);
    bevel(p, box, SHADOW, HIGHLIGHT, DARK_SHADOW, LIGHT);
    p.fillRect(box.adjusted(2, 2, -2, -2), HIGHLIGHT);
    if (checked) {
        // The classic check mark: seven columns three pixels high, down two steps and up four.
        constexpr int TOPS[7] = {2, 3, 4, 3, 2, 1, 0};
        // The mark takes columns 3 to 9 of the box, and rows 3 to 9, so it stays one pixel clear
        // of the bevel inside the 9 by 9 white field. Its lowest column, x = 2, covers rows 7 to
        // 9.
        for (int x = 0; x < 7; ++x)
            p.fillRect(box.left() + 3 + x, box.top() + 3 + TOPS[x], 1, 3, TEXT);
    }
    return image;
}

QColor linkColor(Link link)
{
    switch (link) {
    case Link::Connected:
        return QColor(40, 220, 40);
    case Link::Waiting:
        return QColor(255, 200, 0);
    case Link::Lost:
        return QColor(255, 128, 0);
    // Failed shares the red return after the switch, which also answers for a value outside the
    // enum. Without a default label, compilers can warn when a new Link value is not handled.
    case Link::Failed:
        break;
    }
    return QColor(230, 30, 30);
}

QImage linkMark(QSize size, const QColor& color)
{
    QImage image = transparentImage(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 20, 20), 1.2));
    p.setBrush(color);
    // The pen reaches 0.6 beyond the ellipse's path, so an inset of 0.8 keeps the whole outline
    // within the image.
    p.drawEllipse(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(0.8, 0.8, -0.8, -0.8));
    return image;
}

} // namespace picture
