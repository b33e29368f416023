// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pictures hold text, and Qt draws text only once a QGuiApplication exists. A program without a
// window (boardctl, the Python module) keeps one of these while it draws: it makes a
// QGuiApplication on Qt's offscreen platform unless the program has an application already, so no
// display is needed. Construct and destroy it on the main thread.

#include <memory>

class QGuiApplication;

namespace picture {

class HeadlessGui {
public:
    HeadlessGui();
    ~HeadlessGui();
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

private:
    int m_argc = 3;
    char* m_argv[4];
    std::unique_ptr<QGuiApplication> m_application;
};

// True when pictures can be drawn in this process.
bool canDraw();

} // namespace picture
