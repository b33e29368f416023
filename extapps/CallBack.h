// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "discovery/CorbaCall.h"

#include <string>

namespace vlmExtAppsCallBackTransportLayer {
template <class Target>
class CallBack_serverbridge;
}

namespace vlmExtApps {

// The action that a timer or a subscribed event of the simulation triggers: reachable from the
// end of its constructor until its teardown, under the SIOR that getSIOR() gives.
//
// Teardown withdraws the servant and waits for a running upcall. The base destructor runs only
// after the derived part is gone, so a derived class whose execute uses its own members calls
// withdraw() first thing in its destructor.
class CallBack : public nVelmora::nCorbaTransportLayer::MixinErrorCode
{
public:
    // Starts the broker if needed; a broker exception while activating passes to the caller.
    CallBack();
    ~CallBack() override;
    CallBack(const CallBack &) = delete;
    CallBack &operator=(const CallBack &) = delete;

    // Runs on a broker thread (or the polling thread behind a polling decorator).
    virtual void execute() = 0;

    // The same text for the object's whole life; empty once withdrawn.
    std::string getSIOR() const;

    // Makes the object unreachable, waiting until no upcall runs on it any more. Idempotent; never
    // called from within an upcall on this object (it would wait for itself).
    void withdraw() noexcept;

private:
    using Bridge = vlmExtAppsCallBackTransportLayer::CallBack_serverbridge<CallBack>;
    Bridge *m_bridge = nullptr; // owned through the broker's count; null once withdrawn
};

} // namespace vlmExtApps
