// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extapps/MessageHandler.h"

#include <string>

namespace vlmExtAppsMessageHandlerTransportLayer {
template <class Target>
class MessageHandler_serverbridge;
}

namespace vlmExtApps {

// A message handler that the simulation calls: reachable from the end of its constructor until
// its teardown, under the SIOR that getSIOR() gives. The simulation's raw text is decoded and
// handed to handleMessage on the broker's server thread.
//
// Teardown withdraws the servant and waits for a running upcall. The base destructor runs only
// after the derived part is gone, so a derived class whose handleMessage uses its own members
// calls withdraw() first thing in its destructor.
class RemoteMessageHandler : public MessageHandler
{
public:
    // Starts the broker if needed; a broker exception while activating passes to the caller.
    RemoteMessageHandler();
    ~RemoteMessageHandler() override;

    // Runs on a broker thread: the application's handler for one delivered message.
    void handleMessage(Message &message) override = 0;
    // Runs on a broker thread: decodes raw and calls handleMessage with the result.
    void handleRawMessage(const std::string &raw) override;

    // The same text for the object's whole life; empty once withdrawn.
    std::string getSIOR() const;

    // Makes the object unreachable, waiting until no upcall runs on it any more. Idempotent; never
    // called from within an upcall on this object (it would wait for itself).
    void withdraw() noexcept;

private:
    using Bridge = vlmExtAppsMessageHandlerTransportLayer::MessageHandler_serverbridge<RemoteMessageHandler>;
    Bridge *m_bridge = nullptr; // owned through the broker's count; null once withdrawn
};

} // namespace vlmExtApps
