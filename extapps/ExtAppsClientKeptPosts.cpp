// SPDX-License-Identifier: GPL-3.0-or-later
// Posts made while the session is suspended: kept in one queue and delivered, in order, once
// the session is re-established.

#include "extapps/ExtAppsClient.h"

#include "extapps/KeptPosts.h"

#include <cstdio>
#include <map>

namespace vlmExtApps {

void ExtAppsClient::setKeptPostLimit(std::size_t limit)
{
    m_keptPosts->setLimit(limit);
}

std::size_t ExtAppsClient::getKeptPostCount()
{
    return m_keptPosts->count();
}

std::vector<MailBoxClient *> ExtAppsClient::takeUndeliveredMailBoxes()
{
    const std::set<MailBoxClient *> undelivered = m_keptPosts->takeUndelivered();
    return std::vector<MailBoxClient *>(undelivered.begin(), undelivered.end());
}

// The posting thread; never takes m_mutex, which a checkpoint holds for its whole length.
PostOutcome ExtAppsClient::postOrKeep(MailBoxClient &mailBox, const std::string &raw)
{
    PostOutcome outcome = POST_REFUSED;
    if (m_keptPosts->offer(mailBox, raw, outcome))
        return outcome;
    const MailBoxClient::SendResult sent = mailBox.send(raw, true);
    // A post without reply may have arrived: keeping it too could deliver it twice. Its caller
    // hears that it is unsure, and may post the latest value again once the link is back.
    if (sent == MailBoxClient::REPLIED)
        return POST_SENT;
    if (sent == MailBoxClient::NO_REPLY)
        return POST_UNANSWERED;
    // A suspension began before this post went out: the handle was disconnected. The post joins
    // the queue behind what is kept already.
    if (m_keptPosts->offer(mailBox, raw, outcome))
        return outcome;
    return POST_REFUSED;
}

void ExtAppsClient::deliverKeptPosts()
{
    std::map<std::string, std::size_t> unavailable; // per mailbox name
    KeptPosts::Post post;
    // The oldest post leaves the queue only once it is sent, so a post made meanwhile finds
    // keeping still on and queues behind it; keeping stops when the queue is found empty.
    while (m_keptPosts->oldestOrStop(post)) {
        // The handle was reconnected just now, which probed the mailbox already.
        const MailBoxClient::SendResult sent = post.mailBox->send(post.raw, false);
        if (sent == MailBoxClient::NO_REPLY) {
            // This one and the rest stay with a simulation that does not answer.
            abandonKeptPosts("the simulation did not answer");
            break;
        }
        if (sent == MailBoxClient::NOT_CONNECTED) {
            ++unavailable[post.mailBox->getName()];
            m_keptPosts->noteUndelivered(post.mailBox);
        }
        m_keptPosts->dropOldest();
    }
    for (const auto &entry : unavailable)
        std::fprintf(stderr, "WARNING: %zu kept posts for %s were not delivered: the mailbox is not available after re-establishment.\n",
                     entry.second, entry.first.c_str());
    reportRefusedPosts();
}

void ExtAppsClient::abandonKeptPosts(const char *why)
{
    const std::size_t dropped = m_keptPosts->abandon().size();
    if (dropped != 0)
        std::fprintf(stderr, "WARNING: %zu kept posts were not delivered: %s.\n", dropped, why);
    reportRefusedPosts();
}

void ExtAppsClient::reportRefusedPosts()
{
    const std::size_t refused = m_keptPosts->takeRefusedCount();
    if (refused != 0)
        std::fprintf(stderr, "WARNING: %zu posts made while the simulation was suspended were refused: at most %zu are kept.\n",
                     refused, m_keptPosts->limit());
}

} // namespace vlmExtApps
