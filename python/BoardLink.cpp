// SPDX-License-Identifier: GPL-3.0-or-later
#include "python/BoardLink.h"

#include <cstdlib>
#include <map>

namespace pyboard {

namespace {

// Ties one board session to callers that wait for its news. connect prepares the environment and
// opens the session; from then on the observers set in the constructor put port changes and
// messages into two bounded queues. Readers pass the last sequence number they know and a
// deadline, and sleep until something newer arrives or the link closes. One mutex guards both
// queues, their counters and the closed flag, and one condition variable wakes the readers. A
// private simulation has to be started before connect in order to be used by it.
const char *const TOKEN_DIRECTORY_VARIABLE = "VELMORA_SIMTOKEN_DIR";

// The discovery layer reads the token directory and the chosen process from the environment, and
// the bridge inherits it. A Python program may hold several boards, so the variables are set only
// while one of them connects, and put back afterwards.
class ScopedVariables
{
public:
    // The lock is taken before the body reads the environment and is held for the object's whole
    // life, so a second connection waits here until the first has put its variables back.
    explicit ScopedVariables(const std::map<std::string, std::string> &values) : m_lock(s_mutex)
    {
        for (const auto &[name, value] : values) {
            const char *old = std::getenv(name.c_str());
            // Copied before setenv can overwrite the old text. An unset variable is saved as
            // nullopt, which keeps it distinct from one set to an empty string.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    // Members are destroyed after this body, so the variables are restored while the lock is still
    // held.
    ~ScopedVariables()
    {
        for (const auto &[name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    ScopedVariables(const ScopedVariables &) = delete;
    ScopedVariables &operator=(const ScopedVariables &) = delete;

private:
    static inline std::mutex s_mutex; // one connection changes the environment at a time
    std::lock_guard<std::mutex> m_lock;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// The entries of a queue numbered without gaps whose sequence is above `after`.
template <typename Entry>
std::vector<Entry> entriesAfter(const std::deque<Entry> &queue, std::uint64_t after)
{
    if (queue.empty())
        return {};
    const std::uint64_t first = queue.front().sequence;
    // With entries 5, 6 and 7 queued, after = 5 skips one and returns 6 and 7; after = 3 skips
    // none, as entry 4 has already been dropped; after = 7 skips all three.
    const std::size_t skip = after >= first ? static_cast<std::size_t>(after - first + 1) : 0;
    if (skip >= queue.size())
        return {};
    return std::vector<Entry>(queue.begin() + static_cast<std::ptrdiff_t>(skip), queue.end());
}

} // namespace

BoardLink::BoardLink() : m_openedAt(Clock::now()), m_session(m_state)
{
    // Both callbacks capture this, so the link must stay at its address while they are set.
    m_state.setPortObserver([this](const board::PortEvent &event, Clock::time_point at) { onChange(event, at); });
    m_state.setObserver([this](const std::string &line, Clock::time_point) { onMessage(line); });
}

BoardLink::~BoardLink()
{
    close();
}

bool BoardLink::startSimulation(std::string *error)
{
    m_simulation = std::make_unique<ctl::PrivateSimulation>();
    return m_simulation->start(error);
}

bool BoardLink::connect(std::optional<int> pid, std::chrono::milliseconds timeout, std::string *error)
{
    std::map<std::string, std::string> variables;
    // A simulation of our own takes precedence over a pid passed in. With neither, no variable is
    // changed and the discovery sees the environment as it stands.
    if (m_simulation) {
        variables[TOKEN_DIRECTORY_VARIABLE] = m_simulation->tokenDirectory();
        pid = m_simulation->pid();
    }
    if (pid)
        variables[ctl::SIM_PID_VARIABLE] = std::to_string(*pid);
    // Has to stay a named object: a temporary would restore the variables before the session
    // connects.
    ScopedVariables scope(variables);
    return m_session.connect(timeout, error) == ctl::BoardSession::Outcome::Connected;
}

void BoardLink::interrupt()
{
    m_state.interrupt();
}

void BoardLink::close()
{
    // Only the first call does the work, so the destructor may follow an explicit close.
    if (m_closed.exchange(true))
        return;
    m_state.interrupt();
    std::string ignored;
    // A trace that fails to write is not reported here; a caller who needs to know calls stopTrace
    // before closing.
    stopTrace(&ignored);
    // What the bridge says while it ends is no news.
    m_state.setObserver(nullptr);
    m_session.close();
    if (m_simulation)
        m_simulation->stop();
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Set under the mutex, so a reader cannot test the flag, miss the change and then sleep
        // through the wake-up below.
        m_queuesClosed = true;
    }
    m_queued.notify_all();
}

bool BoardLink::startTrace(const std::string &path, std::string *error)
{
    if (m_trace) {
        *error = "a trace is already being recorded";
        return false;
    }
    auto trace = std::make_unique<board::VcdWriter>();
    if (!trace->open(path, error))
        return false;
    // Stored only once the file is open, so a failed start leaves no trace behind and can be tried
    // again.
    m_trace = std::move(trace);
    m_state.setTrace(m_trace.get());
    return true;
}

bool BoardLink::stopTrace(std::string *error)
{
    if (!m_trace)
        return true;
    // The state holds a plain pointer to the writer, so it must let go before the writer is closed
    // and destroyed.
    m_state.setTrace(nullptr);
    const bool written = m_trace->close();
    // The error text belongs to the writer and has to be copied before reset.
    if (!written)
        *error = m_trace->error();
    m_trace.reset();
    return written;
}

void BoardLink::onChange(const board::PortEvent &event, Clock::time_point at)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        const double seconds = std::chrono::duration<double>(at - m_openedAt).count();
        // Numbers start at 1, so after = 0 asks for everything still kept. Seconds count from the
        // construction of the link, not from the connection.
        m_changes.push_back({++m_changeCount, event, seconds});
        if (m_changes.size() > CHANGES_KEPT)
            m_changes.pop_front();
    }
    m_queued.notify_all();
}

void BoardLink::onMessage(const std::string &line)
{
    // Echoes of the bridge's own probe and the waiting dots say nothing to the user.
    if (line.empty() || line.rfind("IN:", 0) == 0 || line.find_first_not_of('.') == std::string::npos)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        // Lines filtered out above take no number, which keeps the sequence free of the gaps that
        // entriesAfter could not handle.
        m_messages.push_back({++m_messageCount, line});
        if (m_messages.size() > MESSAGES_KEPT)
            m_messages.pop_front();
    }
    m_queued.notify_all();
}

std::vector<BoardLink::Change> BoardLink::changesAfter(std::uint64_t after, Clock::time_point deadline) const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // The condition is tested before sleeping, so news already queued returns at once. At the
    // deadline the result is empty, and after closing, entries still queued can be read.
    m_queued.wait_until(lock, deadline, [&] { return m_changeCount > after || m_queuesClosed; });
    return entriesAfter(m_changes, after);
}

std::uint64_t BoardLink::lastChange() const
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Passed to changesAfter, this number selects only changes that come later.
    return m_changeCount;
}

std::vector<BoardLink::Message> BoardLink::messagesAfter(std::uint64_t after, Clock::time_point deadline) const
{
    std::unique_lock<std::mutex> lock(m_queueMutex);
    // Messages have their own counter, so a number from lastChange means nothing here. A port
    // change also wakes this wait, and the condition sends it back to sleep.
    m_queued.wait_until(lock, deadline, [&] { return m_messageCount > after || m_queuesClosed; });
    return entriesAfter(m_messages, after);
}

} // namespace pyboard
