// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How an upcall of the simulation ends toward its caller. Included only by the server bridges.

#include "discovery/CorbaCall.h"
#include "extapps/MessageEntry.h"

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <cxxabi.h>
#include <cstdio>
#include <exception>

namespace vlmExtApps {
namespace upcall_detail {

void reportFailedUpcall(const char *operation, const char *reason) noexcept;
void reportIncorrectType(const char *operation, const IncorrectTypeException &e) noexcept;

} // namespace upcall_detail

// Runs the application's part of one upcall and returns the error code for the reply: the
// target's own code after a normal return. An exception of the application's code gets one
// "ERROR:" line on standard error and is thrown on into the broker, which ends the caller's call
// with a system exception (a CORBA system exception as it was thrown, anything else as UNKNOWN);
// no error code is reported for that call, and the target's own code stays as the application
// set it.
template <typename Target, typename Body>
std::int32_t runUpcall(const char *operation, const Target &target, Body &&body)
{
    using namespace nVelmora::nCorbaTransportLayer;
    try {
        body();
        return target.getErrorCode();
    } catch (const CORBA::SystemException &e) {
        upcall_detail::reportFailedUpcall(operation, e._name());
        throw;
    } catch (const omniORB::fatalException &e) {
        upcall_detail::reportFailedUpcall(operation, e.errmsg() ? e.errmsg() : "fatal error");
        throw;
    } catch (const MessageEofException &) {
        upcall_detail::reportFailedUpcall(operation, "read past the last entry of the message");
        throw;
    } catch (const IncorrectTypeException &e) {
        upcall_detail::reportIncorrectType(operation, e);
        throw;
    } catch (const std::exception &e) {
        upcall_detail::reportFailedUpcall(operation, e.what());
        throw;
    } catch (const CORBA::Exception &e) {
        upcall_detail::reportFailedUpcall(operation, e._name());
        throw;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        upcall_detail::reportFailedUpcall(operation, "unknown exception");
        throw;
    }
}

} // namespace vlmExtApps
