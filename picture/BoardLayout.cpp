// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/BoardLayout.h"

namespace picture {

// Builds the picture's font with a pixel size, so text keeps to the fixed layout.
QFont panelFont()
{
    QFont font(QStringLiteral("IPAPGothic"));
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace picture
