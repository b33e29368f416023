// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared by the transport wrappers' sources only: the call pattern and the factory's look-up.

#include "discovery/CorbaCall.h"
#include "discovery/Middleware.h"

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>

namespace vlmExtAppsTransportLayer {
namespace detail {

// Runs invoke(replyCode) as one remote call. Keeps the reply's code, or the code of the exception
// that ended the call, in errorCode; true when the call returned.
template <typename Invoke>
bool keepOutcome(std::int32_t &errorCode, Invoke &&invoke)
{
    CORBA::ULong replyCode = 0;
    const std::int32_t failure =
        nVelmora::nCorbaTransportLayer::runRemoteCall([&] { invoke(replyCode); });
    // Codes above 2147483647 read back negative, as the simulation means them.
    errorCode = failure != 0 ? failure : static_cast<std::int32_t>(replyCode);
    return failure == 0;
}

// The reference of the SIOR narrowed to Interface, or nil when the text does not convert, the object
// is of another interface or cannot be reached. Narrowing alone would accept a dead object whose
// SIOR carries the right type id, so an unreachable object is checked for explicitly; a
// simulation too busy to answer in time still counts as reachable.
template <typename Interface>
typename Interface::_ptr_type narrowReachable(const std::string &sior)
{
    // A broker that cannot start leaves stringToObject answering nil.
    nVelmora::nCorbaTransportLayer::runRemoteCall([] { nVelmora::startMiddleware(); });
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    if (CORBA::is_nil(object))
        return Interface::_nil();
    typename Interface::_var_type narrowed;
    const std::int32_t failure = nVelmora::nCorbaTransportLayer::runRemoteCall(
        [&] { narrowed = Interface::_narrow(object); });
    if (failure != 0 || CORBA::is_nil(narrowed) || !nVelmora::isObjectAlive(narrowed))
        return Interface::_nil();
    return narrowed._retn();
}

} // namespace detail
} // namespace vlmExtAppsTransportLayer
