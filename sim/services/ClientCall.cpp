// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/ClientCall.h"

#include <omniORB4/minorCode.h>

namespace nBoardSim {

// The texts are string literals, so callers need not free or copy them.
const char *reasonText(CallFailure failure)
{
    switch (failure) {
    case CallFailure::Gone:
        return "client-gone";
    case CallFailure::TimedOut:
        return "timed-out";
    case CallFailure::Failed:
        break;
    }
    return "failed";
}

CallFailure classify(const CORBA::Exception &exception)
{
    // The broker reports a call time-out as TIMEOUT, or as TRANSIENT when configured to.
    if (CORBA::TIMEOUT::_downcast(&exception))
        return CallFailure::TimedOut;
    // TRANSIENT covers two cases, told apart by the minor code: the broker's time-out code means a
    // slow client, any other an unreachable one.
    if (const auto *transient = CORBA::TRANSIENT::_downcast(&exception)) {
        if (transient->minor() == omni::TRANSIENT_CallTimedout)
            return CallFailure::TimedOut;
        return CallFailure::Gone;
    }
    if (CORBA::COMM_FAILURE::_downcast(&exception) || CORBA::OBJECT_NOT_EXIST::_downcast(&exception))
        return CallFailure::Gone;
    // Other exceptions do not show that the client has gone.
    return CallFailure::Failed;
}

} // namespace nBoardSim
