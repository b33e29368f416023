// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board picture as the panel's window shows it, drawn without a window: the board image, the
// LED, both digits, the tact switches and the DIP switches, and the mark of the link. Needs a
// QGuiApplication (text is drawn); programs without a display make one with HeadlessGui.

#include <QImage>
#include <QString>

#include <array>

#include "picture/BoardLayout.h"
#include "picture/Switches.h"

namespace picture {

// Everything the picture depends on, in the board's own terms.
struct BoardLook {
    bool ledLit = true;
    // Segment masks (bit 0 top ... bit 7 point); the panel's digits start with everything lit.
    int leftDigit = 0xFF;
    int rightDigit = 0xFF;
    std::array<bool, TACT_COUNT> tactPressed{}; // [n - 1]: the switch captioned "n"
    std::array<bool, DIP_COUNT> dipOn{};        // [n - 1]: DIP switch n
    // Digits and LED are drawn faded unless connected.
    Link link = Link::Connected;

    bool operator==(const BoardLook& other) const;
    bool operator!=(const BoardLook& other) const { return !(*this == other); }
};

// SIZE, Format_RGB32.
QImage renderBoard(const BoardLook& look);

// Writes a picture as PNG; false with the reason when it cannot be written.
bool savePng(const QImage& image, const QString& path, QString* error);

} // namespace picture
