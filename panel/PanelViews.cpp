// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelViews.h"

// Flips a view flag and refits the window: 410 high while either view shows, else 310.
void PanelViews::toggleLog()
{
    m_log = !m_log;
    m_size.setHeight(m_log ? 410 : plainHeight());
}

void PanelViews::toggleStatus()
{
    m_status = !m_status;
    if (m_status)
        m_size = QSize(892, 410);
    else
        m_size = QSize(300, plainHeight());
}
