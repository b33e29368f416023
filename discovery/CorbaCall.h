// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one place where exceptions of a remote call become error codes, and the error code that
// local objects called by the simulation report with every reply.

#include <omniORB4/CORBA.h>

#include <cstdint>
#include <cxxabi.h>
#include <utility>

namespace nVelmora {
namespace nCorbaTransportLayer {

// Error codes of a remote call that did not complete.
constexpr std::int32_t ERROR_SYSTEM_EXCEPTION = -1; // CORBA system exception: no connection, time-out, object gone, ...
constexpr std::int32_t ERROR_BROKER_FATAL = -2;     // omniORB::fatalException
constexpr std::int32_t ERROR_OTHER_EXCEPTION = -3;  // anything else

// Runs call() and tells how it ended: 0 when it returned, otherwise one of the codes above.
// Only a thread cancellation passes through, because swallowing it would abort the process.
template <typename Call>
std::int32_t runRemoteCall(Call &&call)
{
    try {
        std::forward<Call>(call)();
        return 0;
    } catch (const CORBA::SystemException &) {
        return ERROR_SYSTEM_EXCEPTION;
    } catch (const omniORB::fatalException &) {
        return ERROR_BROKER_FATAL;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return ERROR_OTHER_EXCEPTION;
    }
}

// Base of the local objects that the simulation calls: their server bridges return the code
// with every reply, and the remote clearErrorCode resets it. No lock: the bridge reads it on
// the broker thread right after the upcall that may have set it.
class MixinErrorCode
{
public:
    virtual ~MixinErrorCode() = default;

    std::int32_t getErrorCode() const { return m_errorCode; }
    // Virtual so that a stand-in for another object (a polling decorator) passes the clear on to
    // the object whose code its replies repeat.
    virtual void clearErrorCode() { m_errorCode = 0; }

protected:
    std::int32_t m_errorCode = 0; // set directly by derived classes to report an error
};

} // namespace nCorbaTransportLayer
} // namespace nVelmora
