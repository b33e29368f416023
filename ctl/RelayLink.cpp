// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/RelayLink.h"

#include "ctl/ChildProgram.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ctl {

namespace {

// Any value 0x9999 ends the bridge; on port 0 it is also the conventional one.
const char *const TERMINATOR = "0:$9999";

// The port of a port line ("3:$1F" gives "3"); empty for any other line.
std::string portKey(const std::string &line)
{
    // The colon follows one to three digits, and the "$" is followed by one to eight hex digits,
    // hence the bounds of colon + 3 and colon + 10. "0:$9999" has its colon at 1 and gives "0".
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || colon > 3 || line.size() < colon + 3 || line.size() > colon + 10 ||
        line[colon + 1] != '$')
        return {};
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hex = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (i < colon ? !digit : i > colon + 1 && !hex)
            return {};
    }
    return line.substr(0, colon);
}

} // namespace

// Only stores the handlers. Both run later on the reader thread: onLine for each line, onEnd once
// after the bridge has been reaped.
RelayLink::RelayLink(LineHandler onLine, EndHandler onEnd) : m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

RelayLink::~RelayLink()
{
    stop();
}

bool RelayLink::start(const std::string &program, const std::map<std::string, std::string> &environment,
                      std::string *error, const std::vector<std::string> &arguments)
{
    int input[2];
    int output[2];
    // Close-on-exec keeps other children from inheriting these ends; a stray copy of a write end
    // would hold back the end of input or output.
    if (::pipe2(input, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    // Standard output and error share one pipe, so readLoop sees both as a single stream.
    ChildLaunch launch{program, arguments, environment, {}, input[0], output[1], output[1]};
    // Our copies of the child's ends are closed right after this. If output[1] stayed open here,
    // readLoop would never reach the end of the output.
    const std::optional<pid_t> pid = startChild(launch, error);
    ::close(input[0]);
    ::close(output[1]);
    if (!pid) {
        ::close(input[1]);
        ::close(output[0]);
        return false;
    }
    m_pid = *pid;
    // The bridge's end of the pipe stays blocking; ours never waits for room.
    ::fcntl(input[1], F_SETFL, ::fcntl(input[1], F_GETFL) | O_NONBLOCK);
    m_input = input[1];
    // Starting goes on without the wake pipe; writeAll then looks at m_abandon every 100 ms
    // instead.
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_writer = std::thread([this] { writeLoop(); });
    m_reader = std::thread([this, fd = output[0]] { readLoop(fd); });
    return true;
}

// True means the line was written or queued, not that the bridge has read it. Before start(), once
// stop() has begun or after a write error, it is refused.
bool RelayLink::send(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_input < 0 || m_closing || m_broken)
        return false;
    return queueLocked(line);
}

// The caller holds m_sendMutex. A line goes straight into the pipe when nothing is ahead of it;
// otherwise it waits for writeLoop.
bool RelayLink::queueLocked(const std::string &line)
{
    std::string text = line + "\n";
    // All three must be clear, or this line would overtake earlier ones or land in the middle of a
    // half-written one.
    if (!m_writing && m_partial.empty() && m_waiting.empty()) {
        ssize_t n = -1;
        do
            n = ::write(m_input, text.data(), text.size());
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(text.size()))
            return true;
        // A full pipe is no failure: the line falls through to the queue. Any other error marks
        // the link broken for good.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_broken = true;
            m_work.notify_all();
            return false;
        }
        if (n > 0) {
            // Half a line in the pipe: its rest must follow before anything else.
            m_partial = text.substr(static_cast<std::size_t>(n));
            m_work.notify_all();
            return true;
        }
    }
    std::string key = portKey(line);
    if (!key.empty()) {
        // A newer value replaces the waiting one of the same port and moves to the back: with
        // "2:$01" and "3:$05" waiting, "2:$02" leaves "3:$05", "2:$02". The queue thus holds at
        // most one line per port text, however slowly the bridge reads.
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
            if (it->key == key) {
                m_waiting.erase(it);
                break;
            }
    } else if (std::count_if(m_waiting.begin(), m_waiting.end(), [](const Waiting &w) { return w.key.empty(); }) >=
               static_cast<std::ptrdiff_t>(MAX_WAITING_LINES)) {
        // Only lines without a port key count towards the limit, so port lines, the terminator
        // among them, are not refused for lack of room.
        return false;
    }
    m_waiting.push_back(Waiting{std::move(key), std::move(text)});
    m_work.notify_all();
    return true;
}

// Runs on the writer thread and holds m_sendMutex except while waiting or inside writeAll, so that
// send() does not block on a slow bridge.
void RelayLink::writeLoop()
{
    std::unique_lock<std::mutex> lock(m_sendMutex);
    for (;;) {
        m_work.wait(lock, [this] {
            return m_abandon || m_broken || m_closing || !m_partial.empty() || !m_waiting.empty();
        });
        if (m_abandon || m_broken)
            return;
        // With nothing left to write, only m_closing can have ended the wait.
        if (m_partial.empty() && m_waiting.empty()) {
            // Everything is written: the bridge sees the end of its input.
            closeInputLocked();
            return;
        }
        std::string batch;
        // The rest of a half-written line goes first, then the waiting lines in their order.
        batch.swap(m_partial);
        for (const Waiting &waiting : m_waiting)
            batch += waiting.text;
        m_waiting.clear();
        // Tells queueLocked to queue while the lock is released, since a direct write could cut
        // into this batch.
        m_writing = true;
        lock.unlock();
        const bool written = writeAll(batch);
        lock.lock();
        m_writing = false;
        if (!written) {
            m_broken = true;
            return;
        }
    }
}

// Called without m_sendMutex. m_input stays valid throughout, because it is closed only by this
// same thread or by stop() after joining it.
bool RelayLink::writeAll(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_input, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{m_input, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
            // With a wake pipe this waits without limit for room or for stop(). Without one, only
            // the first entry is polled and the second keeps its initial revents of 0.
            if (::poll(fds, m_wake[0] >= 0 ? 2 : 1, m_wake[0] >= 0 ? -1 : 100) < 0 && errno != EINTR)
                return false;
            if (fds[1].revents != 0)
                return false; // stop() gave up on the bridge
            if (m_wake[0] < 0) {
                std::lock_guard<std::mutex> lock(m_sendMutex);
                if (m_abandon)
                    return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// The caller holds m_sendMutex. Setting -1 makes send() refuse from then on and a repeated call
// harmless.
void RelayLink::closeInputLocked()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

// Runs on the reader thread and owns fd. Lines may span several reads, so an unfinished one is
// kept in pending.
void RelayLink::readLoop(int fd)
{
    std::string pending;
    char block[65536];
    bool lastWasCr = false;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const Clock::time_point arrived = Clock::now();
        // Lines end at LF, CR or CR LF, as the panel reads them.
        std::size_t start = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            const char c = block[i];
            if (c != '\n' && c != '\r')
                continue;
            // The LF of a CR LF pair ends no second line, even when the pair is split between
            // reads: "a\r" followed by "\nb\n" gives "a" and "b". An LF that follows another LF
            // still delivers an empty line.
            if (c == '\n' && lastWasCr && i == start && pending.empty()) {
                lastWasCr = false;
                start = i + 1;
                continue;
            }
            pending.append(block + start, i - start);
            m_onLine(pending, arrived);
            pending.clear();
            lastWasCr = c == '\r';
            start = i + 1;
        }
        if (start < static_cast<std::size_t>(n)) {
            pending.append(block + start, static_cast<std::size_t>(n) - start);
            lastWasCr = false;
        }
    }
    // Output that ends without a line end still delivers its last piece.
    if (!pending.empty())
        m_onLine(pending, Clock::now());
    ::close(fd);
    int status = 0;
    // The end of output can come before the process exits, so this may block until it does.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = exitCodeOf(status);
    {
        // The lock is released before m_onEnd runs, so that handler can call exitCode() and finds
        // the code already set.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exitCode = code;
    }
    m_ended.notify_all();
    if (m_onEnd)
        m_onEnd(code);
}

// Must not be called from the handlers, as it joins the reader thread they run on. A later call
// finds the threads joined and returns the stored code.
std::optional<int> RelayLink::stop(std::chrono::milliseconds grace)
{
    if (m_pid < 0)
        return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // Goes through the queue like any other port line, so it follows the lines already waiting
        // but replaces a waiting value for port 0.
        if (m_input >= 0 && !m_closing && !m_broken)
            queueLocked(TERMINATOR);
        // The writer closes the input once the terminator is out.
        m_closing = true;
        m_work.notify_all();
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The bridge has the grace period to end by itself, then 2 s after SIGTERM; after SIGKILL
        // the join of the reader does the waiting.
        if (!m_ended.wait_for(lock, grace, [this] { return m_exitCode.has_value(); })) {
            lock.unlock();
            ::kill(m_pid, SIGTERM);
            lock.lock();
            if (!m_ended.wait_for(lock, std::chrono::seconds(2), [this] { return m_exitCode.has_value(); })) {
                lock.unlock();
                ::kill(m_pid, SIGKILL);
            }
        }
    }
    {
        // A bridge that never read again leaves the writer waiting for room.
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // Set under the lock so the writer cannot miss it between testing its condition and going
        // to sleep.
        m_abandon = true;
        m_work.notify_all();
    }
    // The notification does not reach a writer sitting in poll; this byte does.
    if (m_wake[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &byte, 1);
    }
    // The writer has to be gone before m_input and the wake pipe are closed, since writeAll uses
    // both without the lock.
    if (m_writer.joinable())
        m_writer.join();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        closeInputLocked();
    }
    for (int &fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
    return exitCode();
}

std::optional<int> RelayLink::exitCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

} // namespace ctl
