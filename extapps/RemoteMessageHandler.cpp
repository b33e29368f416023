// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/RemoteMessageHandler.h"

#include "extapps/Message.h"
#include "extapps/MessageHandlerServerBridge.h"

#include <cstdio>
#include <memory>

namespace vlmExtApps {

// Receives the simulation's messages through a published bridge, whose upcall enters
// handleRawMessage; that decodes the text and hands the typed result to the derived class.
RemoteMessageHandler::RemoteMessageHandler()
{
    nVelmora::startMiddleware();
    m_bridge = servant_detail::publishBridge(new Bridge(this), this);
}

RemoteMessageHandler::~RemoteMessageHandler()
{
    withdraw();
}

void RemoteMessageHandler::withdraw() noexcept
{
    if (!m_bridge)
        return;
    servant_detail::withdrawBridge(m_bridge, this);
    // Null makes a later withdraw return at once and getSIOR give an empty text.
    m_bridge = nullptr;
}

std::string RemoteMessageHandler::getSIOR() const
{
    return servant_detail::bridgeSIOR(m_bridge);
}

void RemoteMessageHandler::handleRawMessage(const std::string &raw)
{
    std::string problem;
    const std::unique_ptr<Message> message = Message::fromRaw(raw, &problem);
    // The entries before a damaged one are still delivered; the cause must not go unnoticed.
    if (!problem.empty())
        std::fprintf(stderr, "WARNING: damaged message received: %s\n", problem.c_str());
    // fromRaw returns a message even for damaged input, so this may deliver an empty one but never
    // dereferences null.
    handleMessage(*message);
}

} // namespace vlmExtApps
