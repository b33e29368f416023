// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/services/ClientCall.h"
#include "sim/services/SerialExecutor.h"

#include "vlmExtAppsMessageHandlerPhysicalLayer.hh"

#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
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
// client counts as gone, and its mailbox is dropped, only once its deliveries have failed as gone
// for the grace period: until then the failed delivery is tried again and later ones wait behind
// it, at most MAX_WAITING; past that the oldest waiting ones go, each traced, so that the client
// ends with the newest levels when it answers again. Any thread.
class ClientMailBoxes
{
public:
    enum class Created
    {
        Yes,
        Exists,
        BadReference
    };

    static constexpr std::size_t MAX_WAITING = 10000;

    ClientMailBoxes(Trace &trace, CurrentCaller &caller, std::uint32_t callTimeoutMs, std::uint32_t graceMs);
    // Closes every mailbox and waits for running deliveries.
    ~ClientMailBoxes();
    ClientMailBoxes(const ClientMailBoxes &) = delete;
    ClientMailBoxes &operator=(const ClientMailBoxes &) = delete;

    Created create(const std::string &name, const std::string &handlerSIOR, std::uint32_t creationValue);
    // Deliveries queued before still go out, in order, each tried once: a client that is gone
    // is not waited for; false when there is no such mailbox.
    bool destroy(const std::string &name);
    bool exists(const std::string &name) const;
    std::vector<std::string> names() const;
    // Queues one raw message; false when there is no such mailbox.
    bool deliver(const std::string &name, const std::string &raw);
    // Delivers what `pull` gives, message by message, until it gives an empty text: a source of
    // bytes that keep coming (the serial line) is sent in as few calls as the client's pace
    // allows, instead of one queued message per piece. A message that could not be delivered goes
    // to `giveBack`, so the source keeps it for the next client. At most one such job waits per
    // mailbox; both run on the mailbox's thread and must outlive the mailbox's deliveries. False
    // when there is no such mailbox.
    bool deliverPulled(const std::string &name, std::function<std::string()> pull,
                       std::function<void(const std::string &raw)> giveBack);
    // Queues COUNT port messages {u32 4, u32 i}, i from 0, delivered back to back; afterwards
    // traces "burst PORT COUNT SECONDS". False when there is no such mailbox.
    bool burst(const std::string &name, std::uint32_t port, std::uint32_t count);
    // Drops every mailbox and waits for their threads. The destroyed ones finish their queued
    // deliveries, except to a client that does not answer: none is waited for beyond one call.
    void closeAll();

private:
    struct MailBox
    {
        std::string name;
        vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler_var handler;
        std::shared_ptr<SerialExecutor> executor;
        std::atomic<bool> failing{false};      // its client has not answered since a delivery failed as gone
        std::chrono::steady_clock::time_point failingSince; // the first of those failures; its thread only
        std::atomic<bool> overflowTold{false}; // standard error heard of dropped messages
        std::atomic<bool> destroyed{false};    // its client let go of it: no more waiting for that client
        std::atomic<bool> pullQueued{false};   // a deliverPulled job waits to run
    };
    using MailBoxPtr = std::shared_ptr<MailBox>;

    MailBoxPtr find(const std::string &name) const;
    // Drops the mailbox of that name when its client is not answering.
    void replaceIfFailing(const std::string &name);
    // False when the delivery failed. The mailbox's thread.
    bool deliverNow(const MailBoxPtr &mailbox, const std::string &raw);
    // Calls the handler until it answers, it fails other than by being gone, it has been gone for
    // the grace period or the mailboxes are closing; false with `failure` set when it did not
    // answer. The mailbox's thread.
    bool callWithGrace(const MailBoxPtr &mailbox, const std::string &raw, CORBA::Long &errorCode,
                       CallFailure &failure);
    void burstNow(const MailBoxPtr &mailbox, std::uint32_t port, std::uint32_t count); // the mailbox's thread
    // After a failed call: traces it and, when the client is gone, drops the mailbox and what
    // waits in it.
    void failed(const MailBoxPtr &mailbox, CallFailure failure);
    // Joins the threads of retired mailboxes that have ended. Call without m_mutex.
    void reap();

    Trace &m_trace;
    CurrentCaller &m_caller;
    const std::uint32_t m_callTimeoutMs;
    const std::chrono::milliseconds m_grace;
    std::atomic<bool> m_closing{false}; // closeAll has begun: no more waiting for a silent client

    mutable std::mutex m_mutex;                   // guards m_mailboxes and m_retired
    std::map<std::string, MailBoxPtr> m_mailboxes; // by name
    std::vector<MailBoxPtr> m_retired;            // closed, their threads not yet joined
};

} // namespace nBoardSim
