// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The switch row of the board picture in the classic desktop look the panel was made with: the
// etched group frames with their captions, the raised (or, held, sunken) tact switch buttons and
// the DIP check boxes. Each is drawn into an image of its own, transparent where the window shows
// through, so the panel's controls and the headless picture put the same pixels on the screen.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace picture {

QImage groupFrame(QSize size, const QString& title);
QImage tactButton(QSize size, const QString& caption, bool down);
QImage dipBox(QSize size, bool checked);

// The link to the simulation at a glance: a round mark in the link's colour.
enum class Link { Connected, Waiting, Lost, Failed };
QColor linkColor(Link link);
QImage linkMark(QSize size, const QColor& color);

} // namespace picture
