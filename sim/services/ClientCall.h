// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Calls from the simulation to its clients' objects. Every client reference gets its own call
// time-out, so a hung client costs one time-out per call and never wedges a thread for good.

#include "discovery/Middleware.h"

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <string>

namespace nBoardSim {

// Why a call to a client did not complete, as one word for the trace.
enum class CallFailure
{
    Gone,     // "client-gone": refused connection, broken connection, object no longer exists
    TimedOut, // "timed-out": no reply within the time-out
    Failed    // "failed": any other exception (the client's servant broke, bad reply, ...)
};

const char *reasonText(CallFailure failure);
CallFailure classify(const CORBA::Exception &exception);

// Runs call(); returns true when it completed, else false with `failure` set. Only thread
// cancellation passes through.
template <typename Call>
bool callClient(Call &&call, CallFailure &failure)
{
    try {
        call();
        return true;
    } catch (const CORBA::Exception &exception) {
        failure = classify(exception);
    } catch (...) {
        failure = CallFailure::Failed;
    }
    return false;
}

// The reference a client named by SIOR, narrowed to Interface, with the call time-out set; nil
// when the text is malformed, the object is of another interface or cannot be asked.
template <typename Interface>
typename Interface::_ptr_type narrowClient(const std::string &sior, std::uint32_t timeoutMs)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    if (CORBA::is_nil(object.in()))
        return Interface::_nil();
    omniORB::setClientCallTimeout(object.in(), timeoutMs);
    typename Interface::_var_type narrowed;
    try {
        narrowed = Interface::_narrow(object.in());
    } catch (...) {
        return Interface::_nil();
    }
    if (!CORBA::is_nil(narrowed.in()))
        omniORB::setClientCallTimeout(narrowed.in(), timeoutMs);
    return narrowed._retn();
}

} // namespace nBoardSim
