// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// No-throw client wrapper of one remote MailBox: every call returns a plain value and keeps an
// error code instead of letting a broker exception reach the caller.

#include <cstdint>
#include <string>

namespace vlmExtAppsPhysicalLayer {
class _objref_MailBox;
}

namespace vlmExtAppsTransportLayer {

// Error code after a call: the code the remote object replied with (0 = no error), or -1 for a
// CORBA system exception, -2 for the broker's fatal-error exception, -3 for any other exception.
// No lock: one thread at a time uses a wrapper.
class MailBox
{
public:
    // A new wrapper owned by the caller, or null when the text is empty, malformed, names an
    // object of another interface or an object that cannot be reached.
    static MailBox *fromSIOR(const std::string &sior);

    virtual ~MailBox();
    MailBox(const MailBox &) = delete;
    MailBox &operator=(const MailBox &) = delete;

    // A call time-out counts as alive.
    bool isAlive();
    // Every failure counts as not alive.
    bool isAliveStrict();
    // Empty if the reference cannot be written out.
    std::string getSIOR();

    std::int32_t getErrorCode() const { return m_errorCode; }
    // Resets the code here, then sends the oneway clearErrorCode; only a failure to send sets a code.
    void clearErrorCode();

    // True when the reply arrived (whatever code it carries); false when the call ended with an
    // exception, which leaves one of the negative codes above.
    bool postMessage(const std::string &message);

private:
    explicit MailBox(vlmExtAppsPhysicalLayer::_objref_MailBox *reference);

    vlmExtAppsPhysicalLayer::_objref_MailBox *m_reference; // owned, never nil
    std::int32_t m_errorCode = 0;
};

} // namespace vlmExtAppsTransportLayer
