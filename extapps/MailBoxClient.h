#pragma once

#include "support/Mutex.h"

#include <memory>
#include <string>

namespace vlmExtAppsTransportLayer {
class MailBox;
}

namespace vlmExtApps {

class Message;

// Handle of a mailbox that the simulation owns; the application posts typed messages through it.
// The session that returned it disconnects and reconnects it around a checkpoint, restore or
// restart, so the handle stays valid for the session's whole life.
//
// One thread posts through a handle; the session may disconnect or reconnect it from a broker
// thread at the same time. A post that is under way when the handle is disconnected finishes on
// the connection it started with.
class MailBoxClient
{
public:
    explicit MailBoxClient(const std::string &name);
    ~MailBoxClient();
    MailBoxClient(const MailBoxClient &) = delete;
    MailBoxClient &operator=(const MailBoxClient &) = delete;

    // Connects to the mailbox named by the SIOR unless already connected; an SIOR that names no
    // reachable mailbox leaves the handle unconnected.
    void connect(const std::string &mailBoxSIOR);
    // Probes the mailbox (one remote call; a call time-out counts as alive).
    bool isConnected();
    // True when the handle was connected, whatever the outcome of the post itself; false, and
    // nothing sent, otherwise.
    bool post(const Message &message);
    void disconnect();
    std::string getName() const { return m_name; }

private:
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> currentTransport() const;

    const std::string m_name;
    mutable Mutex m_transportLock; // guards the m_transport pointer (not the calls made through it)
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> m_transport; // null while not connected
};

} // namespace vlmExtApps
