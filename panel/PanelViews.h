// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two optional views of the panel (log, port status) and the outer window size they give.

#include <QSize>

class PanelViews {
public:
    static constexpr QSize START_SIZE{290, 310};

    bool logView() const { return m_log; }
    bool statusView() const { return m_status; }
    QSize size() const { return m_size; }

    // "ログ表示": toggles the log view; the width stays.
    void toggleLog();
    // "FGPIOステータス": toggles the status view; turning it off leaves the window 300 wide.
    void toggleStatus();

private:
    int plainHeight() const { return m_log || m_status ? 410 : 310; }

    bool m_log = false;
    bool m_status = false;
    QSize m_size = START_SIZE;
};
