// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "discovery/CorbaCall.h"

#include <string>

namespace vlmExtApps {

class Message;

// The common interface of local message handlers. A plain MessageHandler has no servant and is
// never called by the simulation; RemoteMessageHandler is the one the simulation reaches.
class MessageHandler : public nVelmora::nCorbaTransportLayer::MixinErrorCode
{
public:
    MessageHandler() = default;
    ~MessageHandler() override = default;
    MessageHandler(const MessageHandler &) = delete;
    MessageHandler &operator=(const MessageHandler &) = delete;

    // Always true; kept for applications that ask.
    virtual bool isValid();
    // Receives one typed message; by default passes its raw form to handleRawMessage.
    virtual void handleMessage(Message &message);
    // Receives one message in raw form; by default does nothing.
    virtual void handleRawMessage(const std::string &raw);
};

} // namespace vlmExtApps
