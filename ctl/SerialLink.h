// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The firmware's serial line (UART 0) through the simulation, beside the bridge: a session of the
// client library of our own creates the HARDWARE.UART_0.DataOut mailbox, whose messages fill a
// SerialLog, and posts bytes into HARDWARE.UART_0.DataIn. The session sets its mailbox up again
// after every checkpoint, restore and restart, like the bridge's.

#include "ctl/SerialLog.h"

#include <chrono>
#include <memory>
#include <string>

namespace ctl {

class SerialLink
{
public:
    using Clock = std::chrono::steady_clock;

    // Most bytes one post carries; a longer write goes in pieces of this size, in order.
    static constexpr std::size_t POST_BYTES = 4096;

    // A session with the simulation whose vlmExtApps service has this SIOR, filling `log`
    // (which must outlive the link); null and *error filled when it cannot be made.
    static std::unique_ptr<SerialLink> connect(const std::string &extAppsSIOR, SerialLog &log, std::string *error);
    ~SerialLink();
    SerialLink(const SerialLink &) = delete;
    SerialLink &operator=(const SerialLink &) = delete;

    // Sends every byte to the firmware, in order. While the firmware's input is full, or the
    // simulation checkpoints, restores or restarts, it tries again until the deadline; false with
    // the reason (and how much went) when not everything went by then. One writer at a time.
    bool write(const std::string &bytes, Clock::time_point deadline, std::string *error);

private:
    struct Parts;
    explicit SerialLink(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

} // namespace ctl
