// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/CallBack.h"

#include "extapps/CallBackServerBridge.h"

namespace vlmExtApps {

// Publishes a broker servant on construction and withdraws it on request, at the latest in the
// destructor.
CallBack::CallBack()
{
    nVelmora::startMiddleware();
    m_bridge = servant_detail::publishBridge(new Bridge(this), this);
}

CallBack::~CallBack()
{
    withdraw();
}

void CallBack::withdraw() noexcept
{
    if (!m_bridge)
        return;
    servant_detail::withdrawBridge(m_bridge, this);
    // Null makes the destructor's call return early after an explicit withdraw().
    m_bridge = nullptr;
}

std::string CallBack::getSIOR() const
{
    return servant_detail::bridgeSIOR(m_bridge);
}

} // namespace vlmExtApps
