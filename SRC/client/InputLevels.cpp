// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/InputLevels.h"

#include "extapps/MailBoxClient.h"
#include "extapps/Message.h"

#include <cstdio>

namespace {

bool arrives(vlmExtApps::PostOutcome outcome)
{
    return outcome == vlmExtApps::POST_SENT || outcome == vlmExtApps::POST_KEPT;
}

} // namespace

bool InputLevels::post(int port, std::uint32_t value)
{
    vlmExtApps::MailBoxClient *mailbox = m_ports[port];
    if (!mailbox)
        return false;
    vlmExtApps::Message message;
    message << 4u << static_cast<unsigned int>(value);
    // While the session is suspended for a checkpoint it keeps the post and delivers it, in order,
    // once it is connected again.
    bool arrived = arrives(mailbox->postOrKeep(message));
    if (port == 0 && m_gpio)
        arrived = arrives(m_gpio->postOrKeep(message)) && arrived;
    return arrived;
}

void InputLevels::relay(int port, std::uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_level[port] = value;
    if (!m_ports[port])
        return;
    if (m_holding) {
        if (m_held.size() < HOLD_LIMIT) {
            m_held.push_back({port, value});
            return;
        }
        m_heldDropped[port] = true;
        if (!m_holdLimitReported) {
            m_holdLimitReported = true;
            std::fprintf(stderr,
                         "WARNING: more than %zu input lines during a restore or restart; only the latest value "
                         "of each port is posted after it.\n",
                         HOLD_LIMIT);
        }
        return;
    }
    m_levelUnsure[port] = !post(port, value);
}

void InputLevels::attach(vlmExtApps::MailBoxClient *const mailboxes[MAILBOX_COUNT])
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gpio = mailboxes[0];
    for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
        m_ports[port] = mailboxes[port + 1];
    // A restore or restart that began before the set-up ended still holds the lines; its end
    // posts them and every level into the new board, and whatever is posted now might reach the
    // board that is going away.
    if (m_holding)
        return;
    for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
        if (m_level[port])
            m_levelUnsure[port] = !post(port, *m_level[port]);
}

void InputLevels::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gpio = nullptr;
    for (vlmExtApps::MailBoxClient *&mailbox : m_ports)
        mailbox = nullptr;
    m_holding = false;
    m_held.clear();
}

void InputLevels::stepBegins(bool replacesSimulation)
{
    if (!replacesSimulation)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Whatever is posted from here on might reach the simulation that is going away.
    m_holding = true;
    m_held.clear();
    m_holdLimitReported = false;
    for (bool &dropped : m_heldDropped)
        dropped = false;
}

void InputLevels::postUnsureLevels()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_holding)
        return;
    for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
        if (m_ports[port] && m_level[port] && m_levelUnsure[port])
            m_levelUnsure[port] = !post(port, *m_level[port]);
}

void InputLevels::stepEnded(bool replacedSimulation, const std::vector<vlmExtApps::MailBoxClient *> &undelivered)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A kept post counted as arrived when it was kept.
    for (vlmExtApps::MailBoxClient *mailbox : undelivered)
        for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
            if (mailbox && (mailbox == m_ports[port] || (port == 0 && mailbox == m_gpio)))
                m_levelUnsure[port] = true;
    if (!replacedSimulation) {
        for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
            if (m_level[port] && m_levelUnsure[port])
                m_levelUnsure[port] = !post(port, *m_level[port]);
        return;
    }
    if (!m_holding)
        return;
    m_holding = false;
    bool covered[pinrelay::PORT_COUNT] = {};
    for (const Held &held : m_held) {
        m_levelUnsure[held.port] = !post(held.port, held.value);
        covered[held.port] = true;
    }
    m_held.clear();
    // The new board starts from its own state: the switches stay where the user left them.
    for (int port = 0; port < pinrelay::PORT_COUNT; ++port)
        if (m_level[port] && (!covered[port] || m_heldDropped[port]))
            m_levelUnsure[port] = !post(port, *m_level[port]);
}
