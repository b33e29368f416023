// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/KeptPosts.h"

namespace vlmExtApps {

// Holds posts in one first-in, first-out queue while keeping is on, with m_lock taken by each
// method. After startKeeping, offer appends at the back; oldestOrStop copies the front and
// dropOldest removes it, so a post still counts towards the limit while it is being delivered.
// Keeping ends when oldestOrStop finds the queue empty or abandon clears it.
void KeptPosts::setLimit(std::size_t limit)
{
    MutexGuard guard(m_lock);
    m_limit = limit;
}

std::size_t KeptPosts::limit() const
{
    MutexGuard guard(m_lock);
    return m_limit;
}

std::size_t KeptPosts::count() const
{
    MutexGuard guard(m_lock);
    return m_posts.size();
}

void KeptPosts::startKeeping()
{
    MutexGuard guard(m_lock);
    m_keeping = true;
}

bool KeptPosts::offer(MailBoxClient &mailBox, const std::string &raw, PostOutcome &outcome)
{
    MutexGuard guard(m_lock);
    if (!m_keeping)
        return false;
    if (m_limit == 0) {
        outcome = POST_REFUSED;
    } else if (m_posts.size() >= m_limit) {
        // With a limit of 2, a third post is refused and counted here; a limit of 0 is refused
        // above uncounted.
        ++m_refused;
        outcome = POST_REFUSED;
    } else {
        m_posts.push_back(Post{&mailBox, raw});
        outcome = POST_KEPT;
    }
    return true;
}

bool KeptPosts::oldestOrStop(Post &post)
{
    MutexGuard guard(m_lock);
    if (m_posts.empty()) {
        m_keeping = false;
        return false;
    }
    post = m_posts.front();
    return true;
}

void KeptPosts::dropOldest()
{
    MutexGuard guard(m_lock);
    // abandon may have emptied the queue since oldestOrStop copied the front, and pop_front on an
    // empty deque is undefined.
    if (!m_posts.empty())
        m_posts.pop_front();
}

std::deque<KeptPosts::Post> KeptPosts::abandon()
{
    MutexGuard guard(m_lock);
    m_keeping = false;
    std::deque<Post> left;
    left.swap(m_posts);
    for (const Post &post : left)
        m_undelivered.insert(post.mailBox);
    return left;
}

void KeptPosts::noteUndelivered(MailBoxClient *mailBox)
{
    MutexGuard guard(m_lock);
    m_undelivered.insert(mailBox);
}

std::set<MailBoxClient *> KeptPosts::takeUndelivered()
{
    MutexGuard guard(m_lock);
    std::set<MailBoxClient *> taken;
    taken.swap(m_undelivered);
    return taken;
}

std::size_t KeptPosts::takeRefusedCount()
{
    MutexGuard guard(m_lock);
    const std::size_t refused = m_refused;
    m_refused = 0;
    return refused;
}

} // namespace vlmExtApps
