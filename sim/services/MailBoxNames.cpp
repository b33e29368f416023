// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/MailBoxNames.h"

#include "extapps/SerialMessage.h"

namespace nBoardSim {

// Maps between the board's ports and the mailbox names clients use. The order of this list is the
// contract: entry 0 is the GPIO input and entry port + 1 belongs to that port, which inputPortOf
// relies on. The list is built once, on first use, and shared by reference.
const std::vector<std::string> &inputMailBoxNames()
{
    static const std::vector<std::string> NAMES = {
        "HARDWARE.GPIO.DigitalIn",    "HARDWARE.FGPIO_0.DigitalIn", "HARDWARE.FGPIO_1.DigitalIn",
        "HARDWARE.FGPIO_2.DigitalIn", "HARDWARE.FGPIO_3.DigitalIn", "HARDWARE.FGPIO_4.DigitalIn",
    };
    return NAMES;
}

std::vector<std::string> boardInputMailBoxNames()
{
    // A copy, so that adding the serial mailbox leaves the shared list alone.
    std::vector<std::string> names = inputMailBoxNames();
    names.push_back(vlmExtApps::SERIAL_IN_MAILBOX);
    return names;
}

bool isBoardInputMailBox(const std::string &mailbox)
{
    return inputPortOf(mailbox) >= 0 || mailbox == vlmExtApps::SERIAL_IN_MAILBOX;
}

int inputPortOf(const std::string &mailbox)
{
    const std::vector<std::string> &names = inputMailBoxNames();
    if (mailbox == names[0])
        return static_cast<int>(PORT_COUNT);
    for (std::uint32_t port = 0; port < PORT_COUNT; ++port) {
        // "HARDWARE.FGPIO_2.DigitalIn" is entry 3 and gives port 2. The list must hold PORT_COUNT
        // + 1 names, or this index runs past its end.
        if (mailbox == names[port + 1])
            return static_cast<int>(port);
    }
    return -1;
}

std::string outputMailBoxName(std::uint32_t port)
{
    return "HARDWARE.FGPIO_" + std::to_string(port) + ".DigitalOut";
}

int outputPortOf(const std::string &mailbox)
{
    for (std::uint32_t port = 0; port < PORT_COUNT; ++port) {
        if (mailbox == outputMailBoxName(port))
            return static_cast<int>(port);
    }
    return -1;
}

} // namespace nBoardSim
