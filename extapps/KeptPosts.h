// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The posts a session keeps while it is suspended, until they are delivered on the new
// connection. Included only by the session's own sources.

#include "extapps/MailBoxClient.h"
#include "support/Mutex.h"

#include <cstddef>
#include <deque>
#include <set>
#include <string>

namespace vlmExtApps {

// One queue for all mailbox handles of a session, so that delivery keeps the order of the posts
// across handles. Keeping is on from the start of a suspension until the queue has been emptied
// (or abandoned); while it is on, every post joins the queue behind the earlier ones. Its own
// short lock, never the session's, so the posting thread is not held up by a suspension.
class KeptPosts
{
public:
    struct Post
    {
        MailBoxClient *mailBox;
        std::string raw; // the message's raw form
    };

    KeptPosts() = default;
    KeptPosts(const KeptPosts &) = delete;
    KeptPosts &operator=(const KeptPosts &) = delete;

    // 0 turns keeping off: a post while suspended is refused, as post() refuses it.
    void setLimit(std::size_t limit);
    std::size_t count() const;

    // The session is being suspended: from now on posts are offered here first.
    void startKeeping();
    // While keeping: keeps the post or refuses it (limit reached, keeping off), sets outcome and
    // returns true. Otherwise returns false: the caller sends the post itself.
    bool offer(MailBoxClient &mailBox, const std::string &raw, PostOutcome &outcome);

    // Delivery, oldest first: copies the oldest post and returns true, or, when none is left,
    // stops keeping (in the same step, so no post can slip in between) and returns false.
    bool oldestOrStop(Post &post);
    void dropOldest();
    // Stops keeping and hands back what was still kept; their handles count as undelivered.
    std::deque<Post> abandon();
    // A kept post of the handle was dropped without delivery.
    void noteUndelivered(MailBoxClient *mailBox);
    // The handles with a kept post dropped without delivery since the last call.
    std::set<MailBoxClient *> takeUndelivered();
    // Posts refused for the limit since the last call.
    std::size_t takeRefusedCount();
    std::size_t limit() const;

private:
    mutable Mutex m_lock;           // guards every field below
    std::deque<Post> m_posts;       // oldest first
    std::size_t m_limit = 0;        // 0 = keeping off
    bool m_keeping = false;         // suspended, or kept posts not yet delivered
    std::size_t m_refused = 0;      // refused for the limit while keeping
    std::set<MailBoxClient *> m_undelivered; // handles with a kept post dropped undelivered
};

} // namespace vlmExtApps
