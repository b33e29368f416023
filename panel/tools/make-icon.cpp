// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the panel's program icon as a PNG file, for the icon theme of an installed panel, so the
// desktop menu shows the same picture as the window.
#include <QGuiApplication>
#include <QString>

#include <cstdio>

#include "picture/BoardPicture.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-icon OUTPUT.png\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    QGuiApplication application(argc, argv);
    if (!BoardPicture::icon().save(output, "PNG")) {
        std::fprintf(stderr, "ERROR: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
