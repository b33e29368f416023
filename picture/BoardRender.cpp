// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/BoardRender.h"

#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>

#include "picture/BoardPicture.h"

namespace picture {

// Compares two looks, draws the whole board picture from one look, and saves an image as PNG. The
// comparison has to cover every field of BoardLook, or two looks with different pictures would
// count as equal. renderBoard() keeps only the board image between calls and draws the other parts
// anew on top of it.
bool BoardLook::operator==(const BoardLook& other) const
{
    return ledLit == other.ledLit && leftDigit == other.leftDigit && rightDigit == other.rightDigit
           && tactPressed == other.tactPressed && dipOn == other.dipOn && link == other.link;
}

namespace {

// The board image is drawn with text and gradients: once per process is enough.
const QImage& boardImage()
{
    // Built on the first call, not at program start, when there would be no QGuiApplication yet
    // for its text.
    static const QImage image = BoardPicture::board();
    return image;
}

} // namespace

QImage renderBoard(const BoardLook& look)
{
    QImage image(SIZE, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(FACE));
    QPainter p(&image);
    // In the order the window stacks its controls.
    p.drawImage(BOARD_IMAGE.topLeft(), boardImage());
    const bool live = look.link == Link::Connected;
    if (look.ledLit) {
        const QImage led = BoardPicture::ledOn();
        p.drawImage(LED.topLeft(), live ? led : BoardPicture::dimmed(led));
    }
    p.drawImage(LINK_MARK.topLeft(), linkMark(LINK_MARK.size(), linkColor(look.link)));
    for (auto [rect, mask] : {std::pair{LEFT_DIGIT, look.leftDigit}, std::pair{RIGHT_DIGIT, look.rightDigit}}) {
        // The two rectangles share column 24, where the digit drawn later ends up on top.
        const QImage digit = drawLumDigits(DIGIT_LOOK, mask);
        p.drawImage(rect.topLeft(), live ? digit : BoardPicture::dimmed(digit));
    }
    p.drawImage(TACT_GROUP.topLeft(), groupFrame(TACT_GROUP.size(), QStringLiteral("TACT Switch")));
    for (int i = 0; i < TACT_COUNT; ++i) {
        const QRect r = tactButton(i).translated(TACT_GROUP.topLeft());
        // Buttons run from "4" down to "1": index 0 lies at 50 + 6 = 56, 224 + 16 = 240, is
        // captioned "4" and takes its state from tactPressed[3].
        const int number = tactNumberOf(i);
        p.drawImage(r.topLeft(), tactButton(r.size(), QString::number(number),
                                            look.tactPressed[static_cast<size_t>(number - 1)]));
    }
    p.drawImage(DIP_GROUP.topLeft(), groupFrame(DIP_GROUP.size(), QStringLiteral("DIP Switch")));
    for (int i = 0; i < DIP_COUNT; ++i) {
        const QRect r = dipBox(i).translated(DIP_GROUP.topLeft());
        // DIP boxes run in switch order, so here the index picks the state directly.
        p.drawImage(r.topLeft(), dipBox(r.size(), look.dipOn[static_cast<size_t>(i)]));
    }
    p.end();
    return image;
}

bool savePng(const QImage& image, const QString& path, QString* error)
{
    // Written whole or not at all: a reference picture is never left half written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        // The caller may pass null for `error`. An image that cannot be encoded may leave the file
        // without an error of its own, hence the second text.
        if (error)
            *error = path + QStringLiteral(": ")
                     + (file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("cannot encode PNG"));
        return false;
    }
    return true;
}

} // namespace picture
