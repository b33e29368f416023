// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/MessageHandler.h"

#include "extapps/Message.h"

namespace vlmExtApps {

// Typed messages are re-encoded and passed to the virtual raw handler, whose default drops them,
// so overriding either suffices.
bool MessageHandler::isValid()
{
    return true;
}

void MessageHandler::handleMessage(Message &message)
{
    handleRawMessage(message.toRaw());
}

void MessageHandler::handleRawMessage(const std::string &)
{
}

} // namespace vlmExtApps
