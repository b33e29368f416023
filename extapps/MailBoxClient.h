// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/Mutex.h"

#include <memory>
#include <string>

namespace vlmExtAppsTransportLayer {
class MailBox;
}

namespace vlmExtApps {

class ExtAppsClient;
class Message;

// What became of a post made with MailBoxClient::postOrKeep.
enum PostOutcome
{
    POST_SENT,    // the handle was connected and the mailbox answered the post
    POST_UNANSWERED, // the post went out but got no reply (a time-out, a broken connection): it
                  // may or may not have arrived, and is not kept (as post() == true)
    POST_KEPT,    // the session is suspended, or still delivering earlier kept posts, and keeps
                  // posts: the message is delivered once the session is re-established
    POST_REFUSED  // neither sent nor kept: not connected, keeping off, the bound of kept posts
                  // reached, or a handle that no session returned
};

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
    // nothing sent, otherwise (also while the session is suspended: nothing is kept).
    bool post(const Message &message);
    // As post(), but while the session that returned this handle is suspended (and until the
    // posts kept meanwhile are delivered) the message is kept, if the session keeps posts
    // (ExtAppsClient::setKeptPostLimit). Kept posts of all handles of a session are delivered
    // in the order of their postOrKeep calls once the session is re-established, and a later
    // postOrKeep goes out only after them. A post that went out but got no reply may have
    // arrived: it is POST_UNANSWERED and never kept as well. Never waits for the session's lock, so a
    // checkpoint or restore in progress does not hold up the posting thread.
    PostOutcome postOrKeep(const Message &message);
    void disconnect();
    std::string getName() const { return m_name; }

private:
    friend class ExtAppsClient;

    enum SendResult
    {
        NOT_CONNECTED, // nothing sent
        REPLIED,       // the mailbox answered the post
        NO_REPLY       // the post ended with a broker exception: it may not have arrived
    };
    // probe: ask the mailbox whether it is alive first, as post() does.
    SendResult send(const std::string &raw, bool probe);
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> currentTransport() const;

    const std::string m_name;
    ExtAppsClient *m_session = nullptr; // the session that returned the handle and deletes it; null otherwise
    mutable Mutex m_transportLock; // guards the m_transport pointer (not the calls made through it)
    std::shared_ptr<vlmExtAppsTransportLayer::MailBox> m_transport; // null while not connected
};

} // namespace vlmExtApps
