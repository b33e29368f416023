#pragma once

#include "sim/services/ClientCall.h"
#include "sim/services/SerialExecutor.h"

#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nBoardSim {

class CurrentCaller;
class Trace;

// The mailboxes that clients created. Each delivers to its client's message handler on a thread
// of its own: in order, one call at a time, a slow client holding up only its own mailbox. A
// client found gone is dropped with its mailbox. Any thread.
class ClientMailBoxes
{
public:
    enum class Created
    {
        Yes,
        Exists,
        BadReference
    };

    ClientMailBoxes(Trace &trace, CurrentCaller &caller, std::uint32_t callTimeoutMs);
    // Closes every mailbox and waits for running deliveries.
    ~ClientMailBoxes();
    ClientMailBoxes(const ClientMailBoxes &) = delete;
    ClientMailBoxes &operator=(const ClientMailBoxes &) = delete;

    Created create(const std::string &name, const std::string &handlerSIOR, std::uint32_t creationValue);
    // Deliveries queued before still go out, in order; false when there is no such mailbox.
    bool destroy(const std::string &name);
    bool exists(const std::string &name) const;
    std::vector<std::string> names() const;
    // Queues one raw message; false when there is no such mailbox.
    bool deliver(const std::string &name, const std::string &raw);
    // Queues COUNT port messages {u32 4, u32 i}, i from 0, delivered back to back; afterwards
    // traces "burst PORT COUNT SECONDS". False when there is no such mailbox.
    bool burst(const std::string &name, std::uint32_t port, std::uint32_t count);
    // Drops every mailbox (the destroyed ones finish their queued deliveries) and waits for their
    // threads.
    void closeAll();

private:
    struct MailBox
    {
        std::string name;
        vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler_var handler;
        std::shared_ptr<SerialExecutor> executor;
    };
    using MailBoxPtr = std::shared_ptr<MailBox>;

    MailBoxPtr find(const std::string &name) const;
    void deliverNow(const MailBoxPtr &mailbox, const std::string &raw); // the mailbox's thread
    void burstNow(const MailBoxPtr &mailbox, std::uint32_t port, std::uint32_t count); // the mailbox's thread
    // After a failed call: traces it and, when the client is gone, drops the mailbox.
    void failed(const MailBoxPtr &mailbox, CallFailure failure);
    // Joins the threads of retired mailboxes that have ended. Call without m_mutex.
    void reap();

    Trace &m_trace;
    CurrentCaller &m_caller;
    const std::uint32_t m_callTimeoutMs;

    mutable std::mutex m_mutex;                   // guards m_mailboxes and m_retired
    std::map<std::string, MailBoxPtr> m_mailboxes; // by name
    std::vector<MailBoxPtr> m_retired;            // closed, their threads not yet joined
};

} // namespace nBoardSim
