// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "discovery/CorbaCall.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vlmExtAppsCommandProcessorTransportLayer {
template <class Target>
class CommandProcessor_serverbridge;
}

namespace vlmExtApps {

class ExtAppsClient;

// One command that a processor offers; the simulation defines what the numbers and texts mean.
struct CommandDefinition
{
    std::string commandName;
    std::uint32_t commandNumber1 = 0;
    std::uint32_t commandNumber2 = 0;
    std::string commandText1;
    std::string commandText2;
};

// Executes the commands that the simulation routes to the application: reachable from the end
// of its constructor until its teardown, under the SIOR that getSIOR() gives.
//
// Teardown withdraws the servant and waits for a running upcall. The base destructor runs only
// after the derived part is gone, so a derived class whose doProcess uses its own members calls
// withdraw() first thing in its destructor.
class RemoteCommandProcessor : public nVelmora::nCorbaTransportLayer::MixinErrorCode
{
public:
    // client: the session the processor belongs to, not owned. polled: the session runs the
    // processor behind a polling decorator. Starts the broker if needed; a broker exception while
    // activating passes to the caller.
    RemoteCommandProcessor(ExtAppsClient *client, const std::string &name, bool polled);
    ~RemoteCommandProcessor() override;
    RemoteCommandProcessor(const RemoteCommandProcessor &) = delete;
    RemoteCommandProcessor &operator=(const RemoteCommandProcessor &) = delete;

    // Runs on a broker thread (or the polling thread behind a polling decorator). May change the
    // list, also its length; the caller receives it as left.
    virtual std::string doProcess(std::vector<std::string> &arguments) = 0;

    // The same text for the object's whole life; empty once withdrawn.
    std::string getSIOR() const;
    std::string getName() const { return m_name; }
    bool isPolled() const { return m_polled; }

    // Adds the command to this processor in the simulation through the session; false when the
    // session refuses it or there is none.
    bool addCommand(const CommandDefinition &command);

    // Makes the object unreachable, waiting until no upcall runs on it any more. Idempotent; never
    // called from within an upcall on this object (it would wait for itself).
    void withdraw() noexcept;

private:
    using Bridge =
        vlmExtAppsCommandProcessorTransportLayer::CommandProcessor_serverbridge<RemoteCommandProcessor>;

    ExtAppsClient *m_client; // not owned
    std::string m_name;
    bool m_polled;
    Bridge *m_bridge = nullptr; // owned through the broker's count; null once withdrawn
};

} // namespace vlmExtApps
