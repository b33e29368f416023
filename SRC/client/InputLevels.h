// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The input side of the bridge towards the simulation: every input's value posted into its port's input mailboxes,
// and the level of each port kept so that the simulation reads the panel's switches where the user
// left them, across restores, restarts and a new simulation.

#include "SRC/client/PortLines.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace vlmExtApps {
class MailBoxClient;
}

class InputLevels
{
public:
    // Input lines held back during one restore or restart, beyond which only the latest value
    // of each port is posted afterwards (with a warning).
    static constexpr std::size_t HOLD_LIMIT = 10000;

    // The mailboxes of one simulation: GPIO, then FGPIO_0 to FGPIO_4, as opened.
    static constexpr int MAILBOX_COUNT = pinrelay::PORT_COUNT + 1;

    // Main thread: the value of one input line for port 0 to 4. Port 0 goes into its own mailbox
    // first, then into the GPIO one. Without a simulation only the level is kept.
    void relay(int port, std::uint32_t value);

    // The link's thread: the mailboxes of a simulation just set up (they stay valid until
    // detach); the latest level of every port that has one is posted into them at once, or, when
    // a restore or restart has begun meanwhile, at its end.
    void attach(vlmExtApps::MailBoxClient *const mailboxes[MAILBOX_COUNT]);
    // The simulation is gone: nothing is posted until the next attach.
    void detach();

    // Broker threads, from the session's step notifications. During a restore or restart the
    // lines are held and posted into the new simulation once it is set up, in order, followed by
    // the level of every port that no held line covers. After a checkpoint the level of a port is
    // posted again when its last value may not have arrived: also when the session gave up a post
    // it kept for one of the port's mailboxes (`undelivered`, the session's handles).
    void stepBegins(bool replacesSimulation);
    // The link's thread, whenever the simulation has just answered: a port whose last post was
    // refused or got no reply (the link was down, or every packet was lost for a while) has its
    // latest level posted again, so that the board ends where the panel is. Nothing happens while a
    // restore or restart holds the lines, or without a simulation.
    void postUnsureLevels();
    void stepEnded(bool replacedSimulation, const std::vector<vlmExtApps::MailBoxClient *> &undelivered = {});

private:
    struct Held
    {
        int port;
        std::uint32_t value;
    };

    // True when the mailbox took the value or the session kept it for posting; false when it was
    // refused (no connection, or more kept posts than the session's bound) or got no reply, which
    // may not have arrived. Call with m_mutex held.
    bool post(int port, std::uint32_t value);

    std::mutex m_mutex; // guards everything below; taken before the session's own lock
    vlmExtApps::MailBoxClient *m_gpio = nullptr;
    vlmExtApps::MailBoxClient *m_ports[pinrelay::PORT_COUNT] = {};
    std::optional<std::uint32_t> m_level[pinrelay::PORT_COUNT];
    bool m_levelUnsure[pinrelay::PORT_COUNT] = {}; // the port's last value may not have arrived
    bool m_holding = false;
    std::vector<Held> m_held;
    bool m_heldDropped[pinrelay::PORT_COUNT] = {}; // a line of the port was not held: post its level
    bool m_holdLimitReported = false;
};
