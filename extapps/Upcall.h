#pragma once

// How an upcall of the simulation ends toward its caller. Included only by the server bridges.

#include "discovery/CorbaCall.h"
#include "extapps/MessageEntry.h"

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <cstdio>
#include <exception>

namespace vlmExtApps {
namespace upcall_detail {

void reportFailedUpcall(const char *operation, std::int32_t code, const char *reason) noexcept;
void reportIncorrectType(const char *operation, std::int32_t code, const IncorrectTypeException &e) noexcept;

} // namespace upcall_detail

// Runs the application's part of one upcall and returns the error code for the reply: the
// target's own code after a normal return. An exception of the application's code must not
// unwind into the broker, which would turn it into an anonymous system exception (or worse)
// and hide the target's code; it becomes the transport code of its kind for this reply only
// (-1 CORBA system exception, -2 broker fatal error, -3 anything else), with one "ERROR:" line
// on standard error. The target's own error code is left as the application set it.
template <typename Target, typename Body>
std::int32_t runUpcall(const char *operation, const Target &target, Body &&body) noexcept
{
    using namespace nVelmora::nCorbaTransportLayer;
    try {
        body();
        return target.getErrorCode();
    } catch (const CORBA::SystemException &e) {
        upcall_detail::reportFailedUpcall(operation, ERROR_SYSTEM_EXCEPTION, e._name());
        return ERROR_SYSTEM_EXCEPTION;
    } catch (const omniORB::fatalException &e) {
        upcall_detail::reportFailedUpcall(operation, ERROR_BROKER_FATAL, e.errmsg() ? e.errmsg() : "fatal error");
        return ERROR_BROKER_FATAL;
    } catch (const MessageEofException &) {
        upcall_detail::reportFailedUpcall(operation, ERROR_OTHER_EXCEPTION, "read past the last entry of the message");
        return ERROR_OTHER_EXCEPTION;
    } catch (const IncorrectTypeException &e) {
        upcall_detail::reportIncorrectType(operation, ERROR_OTHER_EXCEPTION, e);
        return ERROR_OTHER_EXCEPTION;
    } catch (const std::exception &e) {
        upcall_detail::reportFailedUpcall(operation, ERROR_OTHER_EXCEPTION, e.what());
        return ERROR_OTHER_EXCEPTION;
    } catch (const CORBA::Exception &e) {
        upcall_detail::reportFailedUpcall(operation, ERROR_OTHER_EXCEPTION, e._name());
        return ERROR_OTHER_EXCEPTION;
    } catch (...) {
        upcall_detail::reportFailedUpcall(operation, ERROR_OTHER_EXCEPTION, "unknown exception");
        return ERROR_OTHER_EXCEPTION;
    }
}

} // namespace vlmExtApps
