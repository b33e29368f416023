// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/SerialEndpoint.h"

#include "sim/console/TcpListen.h"

#include "sim/console/EntryText.h"
#include "sim/console/Trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace nBoardSim {

SerialEndpoint::~SerialEndpoint() = default;

namespace {

using Clock = std::chrono::steady_clock;

const char BUSY_TEXT[] = "BoardSim: the serial line is in use by another client\r\n";
// When accepting fails for want of descriptors, the listener stays readable: rest before trying again.
constexpr auto ACCEPT_PAUSE = std::chrono::milliseconds(100);

std::string reason(int code)
{
    return std::strerror(code);
}

bool wouldBlock(int code)
{
    return code == EAGAIN || code == EWOULDBLOCK;
}

// Poll's timeout for a wait until `due`, rounded up so that the wait never ends before it.
int millisecondsUntil(Clock::time_point due)
{
    const auto left = due - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 60 * 1000));
}

short reventsOf(const std::vector<pollfd> &fds, int fd)
{
    if (fd < 0)
        return 0;
    for (const pollfd &entry : fds) {
        if (entry.fd == fd)
            return entry.revents;
    }
    return 0;
}

// A descriptor that closes itself.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// A warning said once when something starts going wrong and again only after it went right in
// between, so that a failure repeated per byte shows as one line.
class OnceWarning
{
public:
    void failed(Trace &trace, const std::string &text)
    {
        if (!m_active)
            trace.warning(text);
        m_active = true;
    }
    void recovered() { m_active = false; }
    bool active() const { return m_active; }

private:
    bool m_active = false;
};

// What every mode shares: the queue that send() fills, the thread that empties it and listens to
// the outside, and the eventfd that wakes the thread. The modes fill in the hooks, which run on
// that thread only.
class Endpoint : public SerialEndpoint
{
public:
    void send(const std::string &bytes) final;
    std::string announcement() const final { return m_announcement; }
    // Starts the thread; false with `error` set when the system refuses.
    bool start(std::string &error);

protected:
    Endpoint(Trace &trace, Received received, std::string announcement)
        : m_trace(trace), m_announcement(std::move(announcement)), m_received(std::move(received))
    {
    }
    // Each mode's destructor calls this first, since the thread calls the mode's hooks and they
    // use the mode's members.
    void stop();

    // Adds the descriptors to wait for besides the wake-up.
    virtual void watch(std::vector<pollfd> &fds) = 0;
    // How long the wait may last at most, -1 for no limit.
    virtual int timeoutMs() { return -1; }
    // Called after every wait with what poll returned.
    virtual void serve(const std::vector<pollfd> &fds) = 0;
    // The thread's last call, when the endpoint stops.
    virtual void finish() {}

    // Moves what send() queued to the end of `into`; the bytes count against the bound until settled.
    void takeQueued(std::string &into, Clock::time_point *lastSend = nullptr);
    void settled(std::size_t count);
    // Whether send() keeps bytes at all; closing also empties the queue (a Tcp line without a client).
    void setOpen(bool open);
    // Bytes send() dropped for want of room since the last call.
    std::uint64_t takeDropped();

    // Reads one chunk from `fd` and hands it to `received`. False on end of input or an error
    // (`error` set, 0 for the end).
    bool readChunk(int fd, int &error);

    enum class Flow
    {
        Idle,    // nothing to write
        Done,    // all written
        Blocked, // the rest waits until `fd` is writable again
        Failed   // `error` set; what was taken is dropped
    };
    // Writes what is taken and queued to the non-blocking `fd` as far as it goes without waiting.
    Flow flush(int fd, bool socket, int &error);
    bool outputWaits() const { return m_outOffset < m_out.size(); }
    void discardOutput();

    Trace &m_trace;
    const std::string m_announcement;

private:
    void run();
    void wake();

    Received m_received;
    Fd m_wake;
    std::string m_out;           // taken for writing by flush(), written up to m_outOffset
    std::size_t m_outOffset = 0; // on the thread only, like m_out

    std::mutex m_mutex; // guards the members below
    std::string m_queue;
    std::size_t m_held = 0; // taken from the queue and not settled yet
    bool m_open = true;
    bool m_stopping = false;
    std::uint64_t m_dropped = 0;
    Clock::time_point m_lastSend = Clock::now();

    std::thread m_thread;
};

void Endpoint::send(const std::string &bytes)
{
    if (bytes.empty())
        return;
    bool wakeUp;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open || m_stopping)
            return;
        const std::size_t used = m_queue.size() + m_held;
        const std::size_t room = used < QUEUE_BOUND ? QUEUE_BOUND - used : 0;
        const std::size_t taken = std::min(room, bytes.size());
        // The thread looks at the queue after every wake-up until it has emptied it, so one
        // wake-up per batch is enough; and one when bytes start being dropped, so that it can say
        // so while the reader it waits for stays silent.
        wakeUp = (taken > 0 && m_queue.empty()) || (taken < bytes.size() && m_dropped == 0);
        m_dropped += bytes.size() - taken;
        m_lastSend = Clock::now();
        m_queue.append(bytes, 0, taken);
    }
    if (wakeUp)
        wake();
}

bool Endpoint::start(std::string &error)
{
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake) {
        error = "cannot make an eventfd for the serial line: " + reason(errno);
        return false;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &e) {
        error = std::string("cannot start the serial line's thread: ") + e.what();
        return false;
    }
    return true;
}

void Endpoint::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_wake)
        wake();
    if (m_thread.joinable())
        m_thread.join();
}

void Endpoint::wake()
{
    const std::uint64_t one = 1;
    // Fails only when the counter is at its maximum, and then the thread is due to wake anyway.
    while (::write(m_wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Endpoint::run()
{
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back(pollfd{m_wake.get(), POLLIN, 0});
        watch(fds);
        if (::poll(fds.data(), fds.size(), timeoutMs()) < 0) {
            if (errno == EINTR)
                continue;
            m_trace.warning("the serial line stopped: poll failed: " + reason(errno));
            setOpen(false);
            break;
        }
        if (fds.front().revents & POLLIN) {
            std::uint64_t count;
            if (::read(m_wake.get(), &count, sizeof count) < 0) {
                // Resets the count; what it was does not matter, serve() looks at everything.
            }
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping)
                break;
        }
        serve(fds);
    }
    finish();
}

void Endpoint::takeQueued(std::string &into, Clock::time_point *lastSend)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held += m_queue.size();
    if (into.empty())
        into.swap(m_queue);
    else
        into += m_queue;
    m_queue.clear();
    if (lastSend)
        *lastSend = m_lastSend;
}

void Endpoint::settled(std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held -= std::min(count, m_held);
}

void Endpoint::setOpen(bool open)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = open;
    if (!open)
        m_queue.clear();
}

std::uint64_t Endpoint::takeDropped()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::uint64_t dropped = m_dropped;
    m_dropped = 0;
    return dropped;
}

bool Endpoint::readChunk(int fd, int &error)
{
    char buffer[READ_CHUNK];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            if (m_received)
                m_received(std::string(buffer, static_cast<std::size_t>(count)));
            return true;
        }
        if (count == 0) {
            error = 0;
            return false;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            return true;
        error = errno;
        return false;
    }
}

Endpoint::Flow Endpoint::flush(int fd, bool socket, int &error)
{
    Flow flow = Flow::Idle;
    // Takes again after writing what was taken: send() does not wake the thread while the queue
    // was not empty, so the thread must not leave bytes in it behind. The rounds are bounded so
    // that a core sending without pause cannot keep the thread from reading.
    for (int round = 0; round < 4; ++round) {
        if (!outputWaits()) {
            m_out.clear();
            m_outOffset = 0;
            takeQueued(m_out);
            if (m_out.empty())
                return flow;
        }
        while (outputWaits()) {
            const char *data = m_out.data() + m_outOffset;
            const std::size_t size = m_out.size() - m_outOffset;
            const ssize_t count =
                socket ? ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : ::write(fd, data, size);
            if (count > 0) {
                m_outOffset += static_cast<std::size_t>(count);
                settled(static_cast<std::size_t>(count));
                flow = Flow::Done;
                continue;
            }
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0 && wouldBlock(errno))
                return Flow::Blocked;
            error = count < 0 ? errno : EIO;
            discardOutput();
            return Flow::Failed;
        }
    }
    // Still more queued: come back at once rather than wait for a wake-up that will not come.
    wake();
    return flow;
}

void Endpoint::discardOutput()
{
    settled(m_out.size() - m_outOffset);
    m_out.clear();
    m_outOffset = 0;
}

// Trace: the text as `serial TEXT` lines. A line ends at LF (a CR just before it belongs to the line
// end); a line without an end is cut at TRACE_LINE_CUT bytes or when no byte came for
// TRACE_LINE_WAIT_MS. Writing the trace may block, so it happens here rather than in send().
class TraceEndpoint final : public Endpoint
{
public:
    explicit TraceEndpoint(Trace &trace) : Endpoint(trace, nullptr, std::string()) {}
    ~TraceEndpoint() override { stop(); }

private:
    void watch(std::vector<pollfd> &) override {}

    int timeoutMs() override
    {
        if (m_partial.empty())
            return -1;
        return millisecondsUntil(m_lastSend + std::chrono::milliseconds(TRACE_LINE_WAIT_MS));
    }

    void serve(const std::vector<pollfd> &) override
    {
        takeAndWrite();
        if (const std::uint64_t dropped = takeDropped()) {
            m_dropWarning.failed(m_trace, "the trace does not keep up with the serial line; " +
                                              std::to_string(dropped) + " bytes were dropped");
        } else {
            m_dropWarning.recovered();
        }
        if (!m_partial.empty() && Clock::now() >= m_lastSend + std::chrono::milliseconds(TRACE_LINE_WAIT_MS))
            writeLine();
    }

    void finish() override
    {
        takeAndWrite();
        if (!m_partial.empty())
            writeLine();
    }

    void takeAndWrite()
    {
        m_taken.clear();
        takeQueued(m_taken, &m_lastSend);
        for (const char c : m_taken) {
            if (c == '\n') {
                if (!m_partial.empty() && m_partial.back() == '\r')
                    m_partial.pop_back();
                writeLine();
                continue;
            }
            // A CR at the cut waited for this byte to see whether it ends the line; it does not.
            if (m_partial.size() >= TRACE_LINE_CUT)
                writeLine();
            m_partial += c;
            if (m_partial.size() >= TRACE_LINE_CUT && c != '\r')
                writeLine();
        }
        settled(m_taken.size());
    }

    void writeLine()
    {
        m_trace.line(m_partial.empty() ? std::string("serial") : "serial " + escapeToken(m_partial));
        m_partial.clear();
    }

    std::string m_taken;
    std::string m_partial; // the line so far
    Clock::time_point m_lastSend;
    OnceWarning m_dropWarning;
};

// Pty: a pseudo-terminal. We keep the slave open ourselves, so a terminal program that closes it
// does not hang up the master; we never read it, so the terminal program gets every byte.
class PtyEndpoint final : public Endpoint
{
public:
    PtyEndpoint(Trace &trace, Received received, Fd master, Fd slave, const std::string &slavePath)
        : Endpoint(trace, std::move(received), "serial-pty " + slavePath), m_master(std::move(master)),
          m_slave(std::move(slave))
    {
    }
    ~PtyEndpoint() override { stop(); }

private:
    void watch(std::vector<pollfd> &fds) override
    {
        if (!m_broken)
            fds.push_back(pollfd{m_master.get(), static_cast<short>(POLLIN | (outputWaits() ? POLLOUT : 0)), 0});
    }

    void serve(const std::vector<pollfd> &fds) override
    {
        if (m_broken)
            return;
        int error = 0;
        if ((reventsOf(fds, m_master.get()) & (POLLIN | POLLHUP | POLLERR)) && !readChunk(m_master.get(), error)) {
            breakDown(error);
            return;
        }
        // Nobody reading a full terminal is ordinary (no terminal program attached), so what does not
        // fit is dropped without a word: the count is never taken, which also spares the wake-ups
        // that announce drops.
        if (flush(m_master.get(), false, error) == Flow::Failed)
            breakDown(error);
    }

    void finish() override
    {
        int error = 0;
        if (!m_broken)
            flush(m_master.get(), false, error);
    }

    // With our own slave open the master neither ends nor fails; should it all the same, the line is
    // given up rather than polled in a loop.
    void breakDown(int error)
    {
        m_broken = true;
        setOpen(false);
        discardOutput();
        m_trace.warning("the serial line's pseudo-terminal failed" + (error ? ": " + reason(error) : std::string()));
    }

    Fd m_master;
    Fd m_slave;
    bool m_broken = false;
};

// Tcp: a listening socket serving one client at a time. A client that does not read is given the
// queue's bound and no more.
class TcpEndpoint final : public Endpoint
{
public:
    TcpEndpoint(Trace &trace, Received received, Fd listener, const std::string &address)
        : Endpoint(trace, std::move(received), "serial-tcp " + address), m_listener(std::move(listener))
    {
        setOpen(false); // no client yet
    }
    ~TcpEndpoint() override { stop(); }

private:
    bool acceptPaused() const { return Clock::now() < m_acceptPausedUntil; }

    void watch(std::vector<pollfd> &fds) override
    {
        if (!acceptPaused())
            fds.push_back(pollfd{m_listener.get(), POLLIN, 0});
        if (m_client)
            fds.push_back(pollfd{m_client.get(), static_cast<short>(POLLIN | (outputWaits() ? POLLOUT : 0)), 0});
    }

    int timeoutMs() override { return acceptPaused() ? millisecondsUntil(m_acceptPausedUntil) : -1; }

    void serve(const std::vector<pollfd> &fds) override
    {
        const short listener = reventsOf(fds, m_listener.get());
        const short client = reventsOf(fds, m_client.get());
        int error = 0;
        // The client first: when it left just before the next one came, the next one gets the line.
        if (m_client && (client & (POLLIN | POLLHUP | POLLERR)) && !readChunk(m_client.get(), error))
            dropClient();
        if (m_client && flush(m_client.get(), true, error) == Flow::Failed)
            dropClient();
        if (const std::uint64_t dropped = takeDropped())
            m_slowWarning.failed(m_trace, "the serial line's client does not read; " + std::to_string(dropped) +
                                              " bytes were dropped");
        if (listener & POLLIN)
            acceptOne();
    }

    void finish() override
    {
        int error = 0;
        if (m_client)
            flush(m_client.get(), true, error);
    }

    void acceptOne()
    {
        Fd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!peer) {
            if (wouldBlock(errno) || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                return;
            m_acceptWarning.failed(m_trace, "the serial line cannot accept a client: " + reason(errno));
            m_acceptPausedUntil = Clock::now() + ACCEPT_PAUSE;
            return;
        }
        m_acceptWarning.recovered();
        if (m_client && clientLeft())
            dropClient();
        if (m_client) {
            reject(peer);
            return;
        }
        const int on = 1;
        ::setsockopt(peer.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // keystrokes go at once
        m_client = std::move(peer);
        takeDropped();
        m_slowWarning.recovered();
        setOpen(true);
    }

    // Whether the client has closed its end, seen without taking any of its bytes.
    bool clientLeft() const
    {
        char byte;
        const ssize_t count = ::recv(m_client.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return count == 0 || (count < 0 && !wouldBlock(errno) && errno != EINTR);
    }

    void reject(Fd &peer)
    {
        if (::send(peer.get(), BUSY_TEXT, sizeof BUSY_TEXT - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            // It is closed all the same.
        }
        ::shutdown(peer.get(), SHUT_WR);
        // Bytes it sent and we never read would make the close a reset, which can cost it the text.
        char buffer[READ_CHUNK];
        if (::recv(peer.get(), buffer, sizeof buffer, MSG_DONTWAIT) < 0) {
            // Nothing came.
        }
    }

    void dropClient()
    {
        setOpen(false);
        discardOutput();
        m_client.reset();
    }

    Fd m_listener;
    Fd m_client;
    Clock::time_point m_acceptPausedUntil;
    OnceWarning m_slowWarning;
    OnceWarning m_acceptWarning;
};

// File: the bytes appended as they are. The file is non-blocking so that a FIFO nobody reads holds
// the thread no more than a full terminal does.
class FileEndpoint final : public Endpoint
{
public:
    FileEndpoint(Trace &trace, Fd file, const std::string &path)
        : Endpoint(trace, nullptr, "serial-file " + path), m_file(std::move(file)), m_path(path)
    {
    }
    ~FileEndpoint() override { stop(); }

private:
    void watch(std::vector<pollfd> &fds) override
    {
        if (outputWaits())
            fds.push_back(pollfd{m_file.get(), POLLOUT, 0});
    }

    void serve(const std::vector<pollfd> &) override
    {
        writeOut();
        // While writing fails, dropping for want of room says nothing new.
        const std::uint64_t dropped = takeDropped();
        if (dropped && !m_writeWarning.active())
            m_slowWarning.failed(m_trace, "writing " + m_path + " does not keep up with the serial line; " +
                                              std::to_string(dropped) + " bytes were dropped");
        else if (!dropped && !outputWaits())
            m_slowWarning.recovered();
    }

    void finish() override { writeOut(); }

    void writeOut()
    {
        int error = 0;
        switch (flush(m_file.get(), false, error)) {
        case Flow::Failed:
            m_writeWarning.failed(m_trace, "cannot write to " + m_path + ": " + reason(error) +
                                               "; the serial line's output is lost until writing works again");
            break;
        case Flow::Done:
            m_writeWarning.recovered();
            break;
        case Flow::Idle:
        case Flow::Blocked:
            break;
        }
    }

    Fd m_file;
    const std::string m_path;
    OnceWarning m_writeWarning;
    OnceWarning m_slowWarning;
};

std::unique_ptr<Endpoint> openPty(Trace &trace, SerialEndpoint::Received received, std::string &error)
{
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) {
        error = "cannot open a pseudo-terminal: " + reason(errno);
        return nullptr;
    }
    char path[128];
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
        ::ptsname_r(master.get(), path, sizeof path) != 0) {
        error = "cannot set up a pseudo-terminal: " + reason(errno);
        return nullptr;
    }
    Fd slave(::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) {
        error = "cannot open " + std::string(path) + ": " + reason(errno);
        return nullptr;
    }
    // Raw: bytes pass both ways unchanged, with no echo and no line editing.
    termios settings{};
    if (::tcgetattr(slave.get(), &settings) != 0) {
        error = "cannot read the settings of " + std::string(path) + ": " + reason(errno);
        return nullptr;
    }
    ::cfmakeraw(&settings);
    if (::tcsetattr(slave.get(), TCSANOW, &settings) != 0) {
        error = "cannot make " + std::string(path) + " raw: " + reason(errno);
        return nullptr;
    }
    const int flags = ::fcntl(master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        error = "cannot make the pseudo-terminal non-blocking: " + reason(errno);
        return nullptr;
    }
    return std::make_unique<PtyEndpoint>(trace, std::move(received), std::move(master), std::move(slave), path);
}

std::unique_ptr<Endpoint> openTcp(const SerialSettings &settings, Trace &trace, SerialEndpoint::Received received,
                                  std::string &error)
{
    TcpListening listening;
    if (!listenTcp(settings.host, settings.port, listening, error))
        return nullptr;
    return std::make_unique<TcpEndpoint>(trace, std::move(received), Fd(listening.fd), listening.address);
}

std::unique_ptr<Endpoint> openFile(const SerialSettings &settings, Trace &trace, std::string &error)
{
    Fd file(::open(settings.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!file) {
        error = "cannot open " + settings.path + ": " + reason(errno);
        return nullptr;
    }
    return std::make_unique<FileEndpoint>(trace, std::move(file), settings.path);
}

} // namespace

std::unique_ptr<SerialEndpoint> SerialEndpoint::open(const SerialSettings &settings, Trace &trace, Received received,
                                                     std::string &error)
{
    std::unique_ptr<Endpoint> endpoint;
    switch (settings.mode) {
    case SerialSettings::Mode::Trace:
        endpoint = std::make_unique<TraceEndpoint>(trace);
        break;
    case SerialSettings::Mode::Pty:
        endpoint = openPty(trace, std::move(received), error);
        break;
    case SerialSettings::Mode::Tcp:
        endpoint = openTcp(settings, trace, std::move(received), error);
        break;
    case SerialSettings::Mode::File:
        endpoint = openFile(settings, trace, error);
        break;
    }
    if (!endpoint || !endpoint->start(error))
        return nullptr;
    return endpoint;
}

} // namespace nBoardSim
