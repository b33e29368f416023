// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/ServantLifetime.h"

namespace vlmExtApps {
namespace servant_detail {

void withdrawBridge(PortableServer::ServantBase *bridge, const void *owner) noexcept
{
    nVelmora::forgetReference(ownerKey(owner));
    nVelmora::deactivateServant(bridge);
    try {
        bridge->_remove_ref();
    } catch (...) {
        // The count was ours; a broker complaint about it cannot be acted upon during teardown.
    }
}

} // namespace servant_detail
} // namespace vlmExtApps
