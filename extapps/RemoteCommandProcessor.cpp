// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/RemoteCommandProcessor.h"

#include "extapps/CommandProcessorServerBridge.h"

namespace vlmExtApps {

// Ties a servant's reachable time to the object's: the constructor publishes a bridge, withdraw
// takes it back and getSIOR reads its reference.
RemoteCommandProcessor::RemoteCommandProcessor(ExtAppsClient *client, const std::string &name, bool polled)
    : m_client(client), m_name(name), m_polled(polled)
{
    nVelmora::startMiddleware();
    m_bridge = servant_detail::publishBridge(new Bridge(this), this);
}

RemoteCommandProcessor::~RemoteCommandProcessor()
{
    withdraw();
}

void RemoteCommandProcessor::withdraw() noexcept
{
    // A derived destructor may have withdrawn already; the null pointer turns the base
    // destructor's call into a no-op.
    if (!m_bridge)
        return;
    servant_detail::withdrawBridge(m_bridge, this);
    m_bridge = nullptr;
}

std::string RemoteCommandProcessor::getSIOR() const
{
    return servant_detail::bridgeSIOR(m_bridge);
}

} // namespace vlmExtApps
