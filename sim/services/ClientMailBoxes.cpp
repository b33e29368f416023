// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/ClientMailBoxes.h"

#include "sim/console/Trace.h"
#include "sim/services/CurrentCaller.h"

#include "extapps/Message.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace nBoardSim {

using vlmExtAppsMessageHandlerPhysicalLayer::MessageHandler;

ClientMailBoxes::ClientMailBoxes(Trace &trace, CurrentCaller &caller, std::uint32_t callTimeoutMs,
                                 std::uint32_t graceMs)
    : m_trace(trace), m_caller(caller), m_callTimeoutMs(callTimeoutMs), m_grace(graceMs)
{
}

ClientMailBoxes::~ClientMailBoxes()
{
    closeAll();
}

ClientMailBoxes::Created ClientMailBoxes::create(const std::string &name, const std::string &handlerSIOR,
                                                 std::uint32_t creationValue)
{
    reap();
    replaceIfFailing(name);
    if (exists(name))
        return Created::Exists;
    // Narrowing may ask the client, so it happens outside the lock.
    MessageHandler::_var_type handler = narrowClient<MessageHandler>(handlerSIOR, m_callTimeoutMs);
    if (CORBA::is_nil(handler.in()))
        return Created::BadReference;
    auto mailbox = std::make_shared<MailBox>();
    mailbox->name = name;
    mailbox->handler = handler._retn();
    mailbox->executor = std::make_shared<SerialExecutor>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_mailboxes.emplace(name, mailbox).second) {
            m_retired.push_back(mailbox);
            mailbox->executor->close();
            return Created::Exists;
        }
        // A destroyed mailbox of the same name may still be delivering what it had queued: the
        // new one waits for it, so that its client sees everything in order.
        for (const MailBoxPtr &retired : m_retired) {
            // One whose client is gone has nothing left to give this client in order: it stops.
            if (retired->name == name && retired->failing) {
                retired->executor->close();
                continue;
            }
            if (retired->name == name && !retired->executor->isFinished()) {
                std::shared_ptr<SerialExecutor> predecessor = retired->executor;
                mailbox->executor->post([predecessor] { predecessor->waitUntilFinished(); });
            }
        }
        // Traced under the lock, so that no delivery line of the new mailbox comes before it.
        m_trace.line("created " + name + " " + std::to_string(creationValue));
    }
    return Created::Yes;
}

void ClientMailBoxes::replaceIfFailing(const std::string &name)
{
    MailBoxPtr mailbox;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_mailboxes.find(name);
        // A client that wants the name while its holder does not answer (a bridge restarted
        // within the grace period, or the same one back after an outage) takes it over.
        if (it == m_mailboxes.end() || !it->second->failing)
            return;
        mailbox = it->second;
        m_mailboxes.erase(it);
        m_retired.push_back(mailbox);
        m_trace.line("dropped " + name);
    }
    mailbox->executor->close();
}

bool ClientMailBoxes::destroy(const std::string &name)
{
    MailBoxPtr mailbox;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_mailboxes.find(name);
        if (it == m_mailboxes.end())
            return false;
        mailbox = it->second;
        m_mailboxes.erase(it);
        m_retired.push_back(mailbox);
        m_trace.line("destroyed " + name);
    }
    // What was queued before still goes out: a client that lets go of its mailbox for a
    // checkpoint, restore or restart must not lose the port changes made just before. But a
    // client that does not answer is not waited for any longer: a successor of the same name
    // (a reopened panel's bridge) would wait behind it for the whole grace period. Not joined
    // here: a delivery to this very client may be running, and the client may be destroying its
    // mailboxes from inside one of our calls.
    mailbox->destroyed = true;
    if (mailbox->failing)
        mailbox->executor->close();
    else
        mailbox->executor->finish();
    reap();
    return true;
}

bool ClientMailBoxes::exists(const std::string &name) const
{
    return find(name) != nullptr;
}

std::vector<std::string> ClientMailBoxes::names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto &entry : m_mailboxes)
        result.push_back(entry.first);
    return result;
}

bool ClientMailBoxes::deliver(const std::string &name, const std::string &raw)
{
    MailBoxPtr mailbox = find(name);
    if (!mailbox)
        return false;
    // The job holds the mailbox, so its handler stays valid even if the mailbox is destroyed.
    auto job = [this, mailbox, raw] { deliverNow(mailbox, raw); };
    if (!mailbox->failing)
        return mailbox->executor->post(job);
    // A port message carries a level: losing the oldest keeps the board's latest state for the
    // client, where losing the newest would leave it showing an old one with nothing to mend it.
    std::size_t dropped = 0;
    if (!mailbox->executor->post(job, MAX_WAITING, dropped))
        return false;
    for (std::size_t i = 0; i < dropped; ++i)
        m_trace.line("undelivered " + name + " too-many-waiting");
    if (dropped > 0 && !mailbox->overflowTold.exchange(true))
        m_trace.warning("the client of mailbox " + name + " does not answer and " +
                        std::to_string(MAX_WAITING) + " messages wait for it; the oldest waiting ones are dropped " +
                        "until it answers");
    return true;
}

bool ClientMailBoxes::deliverPulled(const std::string &name, std::function<std::string()> pull,
                                    std::function<void(const std::string &raw)> giveBack)
{
    MailBoxPtr mailbox = find(name);
    if (!mailbox)
        return false;
    if (mailbox->pullQueued.exchange(true))
        return true; // the waiting job takes what came meanwhile too
    return mailbox->executor->post([this, mailbox, pull = std::move(pull), giveBack = std::move(giveBack)] {
        // Cleared before pulling: what comes after the last pull queues a job of its own.
        mailbox->pullQueued = false;
        for (std::string raw = pull(); !raw.empty(); raw = pull()) {
            if (!deliverNow(mailbox, raw)) {
                giveBack(raw);
                return;
            }
        }
    });
}

bool ClientMailBoxes::burst(const std::string &name, std::uint32_t port, std::uint32_t count)
{
    MailBoxPtr mailbox = find(name);
    if (!mailbox)
        return false;
    return mailbox->executor->post([this, mailbox, port, count] { burstNow(mailbox, port, count); });
}

void ClientMailBoxes::closeAll()
{
    // Set before `failing` is looked at below, and read after it is set in callWithGrace: either
    // a delivery that fails sees it, or this sees the delivery failing.
    m_closing = true;
    std::vector<MailBoxPtr> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &entry : m_mailboxes)
            all.push_back(entry.second);
        m_mailboxes.clear();
        // Destroyed ones finish what they had queued; the others stop at once.
        for (const MailBoxPtr &mailbox : all)
            mailbox->executor->close();
        // A destroyed one whose client does not answer would hold up the end for the grace
        // period: it stops too.
        for (const MailBoxPtr &mailbox : m_retired) {
            if (mailbox->failing)
                mailbox->executor->close();
        }
        all.insert(all.end(), m_retired.begin(), m_retired.end());
        m_retired.clear();
    }
    // Each running delivery ends within the call time-out.
    for (const MailBoxPtr &mailbox : all)
        mailbox->executor->join();
}

ClientMailBoxes::MailBoxPtr ClientMailBoxes::find(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_mailboxes.find(name);
    return it == m_mailboxes.end() ? nullptr : it->second;
}

bool ClientMailBoxes::deliverNow(const MailBoxPtr &mailbox, const std::string &raw)
{
    m_caller.set("mailbox:" + mailbox->name);
    CORBA::Long errorCode = 0;
    CallFailure failure;
    if (!callWithGrace(mailbox, raw, errorCode, failure)) {
        failed(mailbox, failure);
        return false;
    }
    m_trace.line("delivered " + mailbox->name);
    if (errorCode != 0)
        m_trace.line("handler-error " + mailbox->name + " " + std::to_string(errorCode));
    return true;
}

bool ClientMailBoxes::callWithGrace(const MailBoxPtr &mailbox, const std::string &raw, CORBA::Long &errorCode,
                                    CallFailure &failure)
{
    // A new connection after a network outage may fail at once although the client lives.
    const auto retryEvery = std::chrono::milliseconds(200);
    for (;;) {
        if (callClient([&] { mailbox->handler->handleRawMessage(raw.c_str(), errorCode); }, failure)) {
            if (mailbox->failing.exchange(false)) {
                mailbox->overflowTold = false;
                m_trace.line("answers " + mailbox->name);
            }
            return true;
        }
        if (failure != CallFailure::Gone || mailbox->destroyed)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (!mailbox->failing.exchange(true)) {
            mailbox->failingSince = now;
            m_trace.line("undelivered " + mailbox->name + " " + reasonText(failure) + " retrying");
        }
        if (m_closing)
            return false;
        const auto giveUpAt = mailbox->failingSince + m_grace;
        if (now >= giveUpAt)
            return false;
        const auto wait = std::min<std::chrono::steady_clock::duration>(retryEvery, giveUpAt - now);
        if (mailbox->executor->waitForClose(std::chrono::ceil<std::chrono::milliseconds>(wait)))
            return false; // closed meanwhile: the mailbox is gone anyway
    }
}

void ClientMailBoxes::burstNow(const MailBoxPtr &mailbox, std::uint32_t port, std::uint32_t count)
{
    m_caller.set("mailbox:" + mailbox->name);
    const auto begin = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < count; ++i) {
        vlmExtApps::Message message;
        message << 4u << i;
        const std::string raw = message.toRaw();
        CORBA::Long errorCode = 0;
        CallFailure failure;
        if (!callClient([&] { mailbox->handler->handleRawMessage(raw.c_str(), errorCode); }, failure)) {
            failed(mailbox, failure);
            return;
        }
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - begin;
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds.count());
    m_trace.line("burst " + std::to_string(port) + " " + std::to_string(count) + " " + text);
}

void ClientMailBoxes::failed(const MailBoxPtr &mailbox, CallFailure failure)
{
    m_trace.line("undelivered " + mailbox->name + " " + reasonText(failure));
    if (failure != CallFailure::Gone)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_mailboxes.find(mailbox->name);
        if (it != m_mailboxes.end() && it->second == mailbox) {
            m_mailboxes.erase(it);
            m_retired.push_back(mailbox);
            m_trace.line("dropped " + mailbox->name);
        }
    }
    // What waits behind could not reach the client either, in a destroyed mailbox too. Closing
    // from its own thread is fine: the thread ends after this delivery.
    mailbox->executor->close();
}

void ClientMailBoxes::reap()
{
    std::vector<MailBoxPtr> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_retired.begin(); it != m_retired.end();) {
            if ((*it)->executor->isFinished()) {
                ended.push_back(*it);
                it = m_retired.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const MailBoxPtr &mailbox : ended)
        mailbox->executor->join();
}

} // namespace nBoardSim
