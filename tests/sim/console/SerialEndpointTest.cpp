// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/SerialEndpoint.h"

#include "sim/console/Trace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace nBoardSim;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Every wait in these tests ends here at the latest; passing runs need a small part of it.
constexpr auto DEADLINE = 5s;

// What a client reads when another one holds the line; the test compares it whole, line end
// included.
const std::string BUSY_TEXT = "BoardSim: the serial line is in use by another client\r\n";

// Every value from 0 to 255 once, in order. Among them are NUL, CR, LF, 0x03 and the flow control
// bytes, which a terminal line that is not raw would change or swallow.
std::string allByteValues()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes += static_cast<char>(value);
    return bytes;
}

// Checks `done` until it holds or the deadline passes; for results that only show in a file.
template <typename Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = DEADLINE)
{
    const auto end = Clock::now() + limit;
    // The condition is looked at before the clock, so a result that is already there counts
    // whatever the limit.
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Counts matches that do not overlap. `part` must not be empty, as the search moves on by its
// length.
std::size_t countOf(const std::string &text, const std::string &part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A descriptor that closes itself.
class Fd
{
public:
    // -1 stands for no descriptor. The declared moves rule out copies, so one descriptor is not
    // closed twice.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd &operator=(Fd &&other) noexcept
    {
        if (this != &other) {
            reset();
            // After reset this side holds -1, so the swap takes over the descriptor and leaves the
            // other side empty.
            std::swap(m_fd, other.m_fd);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Opens the file anew on each call, so it can be repeated while the endpoint still writes. A file
// that cannot be opened reads as empty.
std::string fileContents(const std::string &path)
{
    std::string contents;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    ssize_t count;
    while (fd.get() >= 0 && (count = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        contents.append(buffer, static_cast<std::size_t>(count));
    return contents;
}

// A trace that writes into temporary files, read back while the endpoint writes on.
class TraceFiles
{
public:
    TraceFiles() : m_out(std::tmpfile()), m_err(std::tmpfile()), trace(m_out, m_err) {}
    // The streams close here, so an endpoint writing to this trace has to be gone by now. The
    // tests declare it after the TraceFiles, and it is therefore destroyed first.
    ~TraceFiles()
    {
        std::fclose(m_out);
        std::fclose(m_err);
    }

    std::string out() const { return contents(m_out); }
    std::string err() const { return contents(m_err); }

private:
    static std::string contents(std::FILE *file)
    {
        // pread leaves the stream's own position alone; the trace flushes every line.
        std::string text;
        char buffer[4096];
        ssize_t count;
        // The text read so far is also the next offset, so each call reads the file from its
        // beginning.
        while ((count = ::pread(::fileno(file), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
            text.append(buffer, static_cast<std::size_t>(count));
        return text;
    }

    std::FILE *m_out;
    std::FILE *m_err;

public:
    Trace trace; // declared after the files it writes into, so made after them
};

// What the endpoint received, with waits for it.
class Inbox
{
public:
    // The callback holds a pointer to this Inbox, which has to outlive the endpoint; tests declare
    // it first. The lock is there because bytes may arrive on another thread than the one that
    // waits.
    SerialEndpoint::Received callback()
    {
        return [this](const std::string &bytes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bytes += bytes;
            // Kept so that a test can check that no single delivery exceeded READ_CHUNK.
            m_largestChunk = std::max(m_largestChunk, bytes.size());
            m_changed.notify_all();
        };
    }

    // Looks through everything received since the Inbox was made, not just what is new. A text
    // that came before is found at once, so a repeated wait needs a text of its own.
    bool waitFor(const std::string &wanted, std::chrono::milliseconds limit = DEADLINE)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_bytes.find(wanted) != std::string::npos; });
    }

    // Waits for at least `size` bytes; whether there are more is for the caller to check.
    bool waitForSize(std::size_t size)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, DEADLINE, [&] { return m_bytes.size() >= size; });
    }

    std::string bytes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes;
    }

    std::size_t largestChunk()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_largestChunk;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    std::size_t m_largestChunk = 0;
};

// True also when the peer hung up or the descriptor has an error, since poll reports those as
// ready too. The read that follows tells the difference.
bool waitReadable(int fd, Clock::time_point end)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left < 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        // `left` is cut to whole milliseconds: with 0.4 ms to go it is 0, and without the added 1
        // the loop would spin through polls that do not wait.
        const int ready = ::poll(&entry, 1, static_cast<int>(left) + 1);
        if (ready > 0)
            return true;
        // An interrupted poll, with a negative result, falls through to the next round with a
        // newly computed time.
        if (ready == 0 && Clock::now() >= end)
            return false;
    }
}

// Reads from the non-blocking `fd` until `wanted` bytes came, the input ends or the deadline passes.
std::string readSome(int fd, std::size_t wanted, Clock::time_point end = Clock::now() + DEADLINE)
{
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < wanted && waitReadable(fd, end)) {
        // Asks for no more than is still missing, so bytes beyond `wanted` stay in the descriptor
        // for the next read.
        const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, wanted - bytes.size()));
        // EAGAIN and EINTR go back to waiting. The end of input or another error returns what
        // there is, and the short text then fails the caller's comparison.
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            break;
        if (count > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

// Reads what is there as soon as something is; empty at the end of input or at the deadline.
std::string readAvailable(int fd, Clock::time_point end)
{
    char buffer[65536];
    while (waitReadable(fd, end)) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0)
            return std::string(buffer, static_cast<std::size_t>(count));
        // A positive count has returned above, so errno is looked at only for a failed read.
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return std::string();
}

// Reads until the peer closes; false when the deadline passes first.
bool readToEnd(int fd, std::string &bytes, Clock::time_point end = Clock::now() + DEADLINE)
{
    char buffer[4096];
    while (waitReadable(fd, end)) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        // An error such as a reset connection counts as the end too: the peer is gone either way.
        // Just the deadline gives false.
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (count > 0)
            bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return false;
}

// Reads until `wanted` shows up, for lines that may hold older bytes before it.
bool readUntil(int fd, const std::string &wanted, std::size_t bound)
{
    const auto end = Clock::now() + DEADLINE;
    std::string bytes;
    while (bytes.find(wanted) == std::string::npos) {
        // Gives up once more than `bound` bytes came without the text, so a stream that does not
        // stop cannot fill the memory.
        if (bytes.size() > bound)
            return false;
        const std::string more = readAvailable(fd, end);
        if (more.empty())
            return false;
        bytes += more;
    }
    return true;
}

bool writeAll(int fd, const std::string &bytes)
{
    const auto end = Clock::now() + DEADLINE;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        // A full buffer is not a failure: the loop waits up to 10 ms for room and tries again
        // until the deadline. It goes on from `done`, since a write may take just part of the
        // bytes.
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd entry{fd, POLLOUT, 0};
        if (Clock::now() >= end)
            return false;
        ::poll(&entry, 1, 10);
    }
    return true;
}

std::unique_ptr<SerialEndpoint> openOrFail(const SerialSettings &settings, Trace &trace,
                                           SerialEndpoint::Received received = nullptr)
{
    std::string error;
    std::unique_ptr<SerialEndpoint> endpoint = SerialEndpoint::open(settings, trace, std::move(received), error);
    // A function that returns a value cannot use ASSERT, so this notes the failure and its reason,
    // and the callers check the pointer again before they use it.
    EXPECT_TRUE(endpoint) << error;
    return endpoint;
}

// Sends `marker` again and again while reading `fd`, until it comes through: after a flood, the
// endpoint drops what does not fit until the reader has caught up.
bool sendUntilHeard(SerialEndpoint &endpoint, int fd, const std::string &marker)
{
    const auto end = Clock::now() + DEADLINE;
    std::string heard;
    while (Clock::now() < end) {
        endpoint.send(marker);
        // A short wait per round, so the marker is sent again soon if the endpoint dropped it.
        heard += readAvailable(fd, Clock::now() + 20ms);
        if (heard.find(marker) != std::string::npos)
            return true;
        // Keeps one byte less than the marker: of "<marker>", 8 bytes, the last 7 stay. They
        // cannot hold a whole marker but can hold the beginning of one.
        if (heard.size() >= marker.size())
            heard.erase(0, heard.size() - (marker.size() - 1)); // a marker cut between two reads
    }
    return false;
}

// Sends `total` bytes in pieces the size of the core's batches; returns how long it took.
Clock::duration sendMany(SerialEndpoint &endpoint, std::size_t total)
{
    // Times the calls to send and nothing else; what the endpoint still has queued afterwards is
    // not part of it.
    const std::string piece(4096, 'z');
    const auto start = Clock::now();
    for (std::size_t sent = 0; sent < total; sent += piece.size())
        endpoint.send(piece);
    return Clock::now() - start;
}

// ---- Trace ----------------------------------------------------------------------------------

struct TraceCase
{
    const char *name;
    std::string sent;
    std::string lines;
};

TEST(SerialEndpointTrace, WritesOneEscapedTraceLinePerLineOfText)
{
    // A blank becomes \s, a backslash is doubled, and control bytes, 0x7f and high bytes become \x
    // with two hex digits. A carriage return is dropped just when a line feed follows directly, so
    // "x\r\r\n" keeps its first one. An empty line is the bare word without a blank after it.
    const std::vector<TraceCase> cases = {
        {"plain line", "hello\n", "serial hello\n"},
        {"blanks and backslash", "a b\\c\n", "serial a\\sb\\\\c\n"},
        {"CR LF is a line end", "one\r\ntwo\r\n", "serial one\nserial two\n"},
        {"lone CR stays", "a\rb\n", "serial a\\x0db\n"},
        {"CR only before LF is dropped", "x\r\r\n", "serial x\\x0d\n"},
        {"empty lines", "\n\r\n", "serial\nserial\n"},
        {"control and high bytes", std::string("\x01\t\x7f\xc3\xa9~", 6) + "\n", "serial \\x01\\x09\\x7f\\xc3\\xa9~\n"},
        {"NUL", std::string("a\0b\n", 4), "serial a\\x00b\n"},
    };
    for (const TraceCase &c : cases) {
        SCOPED_TRACE(c.name);
        TraceFiles files;
        // Default settings write to the trace, and this mode has nothing to announce. Each case
        // gets its own files and endpoint, so no rest of an earlier line gets in.
        auto endpoint = openOrFail(SerialSettings{}, files.trace);
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(endpoint->announcement(), "");
        endpoint->send(c.sent);
        EXPECT_TRUE(waitUntil([&] { return files.out() == c.lines; })) << files.out();
    }
}

TEST(SerialEndpointTrace, WritesAPartialLineAfterAPauseAndNotBefore)
{
    TraceFiles files;
    auto endpoint = openOrFail(SerialSettings{}, files.trace);
    ASSERT_TRUE(endpoint);
    // Taken before the send, so the measured time covers at least the whole pause. A slow machine
    // makes it longer, which the lower limit allows.
    const auto start = Clock::now();
    endpoint->send("login: ");
    ASSERT_TRUE(waitUntil([&] { return files.out() == "serial login:\\s\n"; })) << files.out();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(SerialEndpoint::TRACE_LINE_WAIT_MS));
    // What follows the pause starts a line of its own.
    endpoint->send("root\r\n");
    EXPECT_TRUE(waitUntil([&] { return files.out() == "serial login:\\s\nserial root\n"; })) << files.out();
}

TEST(SerialEndpointTrace, CutsLongLinesAt200Bytes)
{
    TraceFiles files;
    auto endpoint = openOrFail(SerialSettings{}, files.trace);
    ASSERT_TRUE(endpoint);
    // The literals below are worked out for a cut at 200: 450 bytes give 200, 200 and 50.
    ASSERT_EQ(SerialEndpoint::TRACE_LINE_CUT, 200u);
    endpoint->send(std::string(450, 'x') + "\n");
    const std::string expected =
        "serial " + std::string(200, 'x') + "\nserial " + std::string(200, 'x') + "\nserial " + std::string(50, 'x') + "\n";
    EXPECT_TRUE(waitUntil([&] { return files.out() == expected; })) << files.out();
}

TEST(SerialEndpointTrace, ACrAtTheCutWaitsToSeeWhetherItEndsTheLine)
{
    TraceFiles files;
    auto endpoint = openOrFail(SerialSettings{}, files.trace);
    ASSERT_TRUE(endpoint);
    // In the first line the carriage return is byte 200, and the line feed after it makes it part
    // of the line end. In the second it is byte 200 again, but 'c' follows: it becomes data, fills
    // the line to the cut, and 'c' starts the next one.
    endpoint->send(std::string(199, 'a') + "\r\n" + std::string(199, 'b') + "\rc\n");
    const std::string expected = "serial " + std::string(199, 'a') + "\nserial " + std::string(199, 'b') +
                                 "\\x0d\nserial c\n";
    EXPECT_TRUE(waitUntil([&] { return files.out() == expected; })) << files.out();
}

TEST(SerialEndpointTrace, StoppingWritesWhatIsPendingAndReceivesNothing)
{
    TraceFiles files;
    auto endpoint = openOrFail(SerialSettings{}, files.trace);
    ASSERT_TRUE(endpoint);
    endpoint->send("first\nunfinished");
    // Destroying the endpoint writes out the unfinished line first, so the file can be compared
    // right after, without waiting.
    endpoint.reset();
    EXPECT_EQ(files.out(), "serial first\nserial unfinished\n");
    EXPECT_EQ(files.err(), "");
}

// ---- Pty ------------------------------------------------------------------------------------

std::string slavePathOf(const SerialEndpoint &endpoint)
{
    // Gives an empty path when the announcement does not have this form, and the checks on the
    // path or the descriptor then fail.
    const std::string prefix = "serial-pty ";
    const std::string announcement = endpoint.announcement();
    return announcement.compare(0, prefix.size(), prefix) == 0 ? announcement.substr(prefix.size()) : std::string();
}

Fd openSlave(const std::string &path)
{
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
    // O_NONBLOCK is what the read and write helpers above rely on: they wait in poll, with a
    // deadline.
    return Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

TEST(SerialEndpointPty, PassesEveryByteBothWaysUnchanged)
{
    TraceFiles files;
    Inbox inbox;
    SerialSettings settings;
    settings.mode = SerialSettings::Mode::Pty;
    auto endpoint = openOrFail(settings, files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    const std::string path = slavePathOf(*endpoint);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << endpoint->announcement();
    Fd slave = openSlave(path);
    ASSERT_GE(slave.get(), 0) << path;

    // Raw in both directions: no echo, no CR/LF translation, no signal characters.
    const std::string bytes = allByteValues() + "line\r\nend\n";
    endpoint->send(bytes);
    EXPECT_EQ(readSome(slave.get(), bytes.size()), bytes);
    ASSERT_TRUE(writeAll(slave.get(), bytes));
    // By size and not by text, so that the comparison after it shows what differs if a byte was
    // changed on the way.
    ASSERT_TRUE(inbox.waitForSize(bytes.size()));
    EXPECT_EQ(inbox.bytes(), bytes);
    EXPECT_LE(inbox.largestChunk(), SerialEndpoint::READ_CHUNK);
}

TEST(SerialEndpointPty, ATerminalMayComeAndGo)
{
    TraceFiles files;
    Inbox inbox;
    SerialSettings settings;
    settings.mode = SerialSettings::Mode::Pty;
    auto endpoint = openOrFail(settings, files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    const std::string path = slavePathOf(*endpoint);
    {
        // Closed at the end of the block, which leaves the pty without a terminal until the second
        // one opens.
        Fd first = openSlave(path);
        ASSERT_GE(first.get(), 0);
        ASSERT_TRUE(writeAll(first.get(), "first"));
        ASSERT_TRUE(inbox.waitFor("first"));
    }
    endpoint->send("while nobody is there\n");
    Fd second = openSlave(path);
    ASSERT_GE(second.get(), 0);
    ASSERT_TRUE(writeAll(second.get(), "second"));
    EXPECT_TRUE(inbox.waitFor("second"));
    endpoint->send("again");
    // The second terminal may or may not see the line sent while nobody was there, so the text is
    // searched for and not compared from the first byte.
    EXPECT_TRUE(readUntil(second.get(), "again", 1 << 20));
    EXPECT_EQ(files.err(), "");
}

TEST(SerialEndpointPty, AFullTerminalDoesNotBlockSend)
{
    TraceFiles files;
    Inbox inbox;
    SerialSettings settings;
    settings.mode = SerialSettings::Mode::Pty;
    auto endpoint = openOrFail(settings, files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    Fd slave = openSlave(slavePathOf(*endpoint)); // open, never read until the end
    ASSERT_GE(slave.get(), 0);

    // 8 MiB in 2048 pieces while nobody reads. If send waited for the reader, sendMany would not
    // come back before the deadline.
    const std::size_t total = 8 << 20;
    EXPECT_LT(sendMany(*endpoint, total), DEADLINE);
    // The line still works both ways once somebody reads again.
    ASSERT_TRUE(writeAll(slave.get(), "still here"));
    EXPECT_TRUE(inbox.waitFor("still here"));
    // What was sent during the flood may be lost in part, so a single marker could be dropped too.
    // It is repeated until the reader has caught up.
    EXPECT_TRUE(sendUntilHeard(*endpoint, slave.get(), "<marker>"));
}

// ---- Tcp ------------------------------------------------------------------------------------

std::uint16_t portOf(const SerialEndpoint &endpoint)
{
    // Gives 0 when the announcement has another form; 0 serves as "none", because a listening
    // socket is bound to a real port.
    const std::string prefix = "serial-tcp 127.0.0.1:";
    const std::string announcement = endpoint.announcement();
    if (announcement.compare(0, prefix.size(), prefix) != 0)
        return 0;
    return static_cast<std::uint16_t>(std::stoi(announcement.substr(prefix.size())));
}

Fd connectTo(std::uint16_t port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket still blocks, so the result is final here; the switch to
    // non-blocking comes after it, for the read and write helpers.
    if (fd.get() < 0 || ::connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        return Fd();
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

// Connects and makes sure the endpoint took this client as its own: its marker arrived. The
// endpoint sees a client leave a moment after the client closed, so a client that came at once
// may be turned away first; it tries again, within the deadline.
Fd connectAsTheClient(std::uint16_t port, Inbox &inbox)
{
    // Static, so the number goes on over all calls. The Inbox keeps old bytes, and a marker used
    // twice would be found from the first time. The closing '>' keeps client 1 from matching
    // client 12.
    static int attempts = 0;
    const auto end = Clock::now() + DEADLINE;
    while (Clock::now() < end) {
        Fd client = connectTo(port);
        // A refused connection is returned as it is, without another try: nobody listens, and the
        // caller's check on the descriptor fails.
        if (client.get() < 0)
            return client;
        const std::string marker = "<client " + std::to_string(++attempts) + ">";
        if (!writeAll(client.get(), marker))
            continue;
        while (Clock::now() < end) {
            // Short waits in turn with a look at the socket, since either the marker arrives or
            // the endpoint turns this client away. Any input or close counts as the latter, so the
            // endpoint must not be sent other output during this call.
            if (inbox.waitFor(marker, 10ms))
                return client;
            pollfd entry{client.get(), POLLIN, 0};
            if (::poll(&entry, 1, 0) > 0)
                break; // turned away: the busy text and the end
        }
    }
    return Fd();
}

// Port 0 lets the system choose a free one; portOf reads it from the announcement.
SerialSettings tcpSettings(std::uint16_t port = 0)
{
    SerialSettings settings;
    settings.mode = SerialSettings::Mode::Tcp;
    settings.port = port;
    return settings;
}

TEST(SerialEndpointTcp, AnnouncesTheBoundPortAndPassesBytesBothWays)
{
    TraceFiles files;
    Inbox inbox;
    auto endpoint = openOrFail(tcpSettings(), files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    const std::uint16_t port = portOf(*endpoint);
    ASSERT_NE(port, 0) << endpoint->announcement();

    endpoint->send("before anyone listened\n"); // dropped
    Fd client = connectAsTheClient(port, inbox);
    ASSERT_GE(client.get(), 0);
    const std::string bytes = allByteValues();
    endpoint->send(bytes);
    // Compared from the first byte, so this also proves that the line sent before the client came
    // was not kept for it.
    EXPECT_EQ(readSome(client.get(), bytes.size()), bytes);

    const std::string big(100000, 'q');
    ASSERT_TRUE(writeAll(client.get(), bytes + big));
    // Finds the whole text in one piece, which shows that nothing was lost or reordered where the
    // endpoint cut it into chunks.
    ASSERT_TRUE(inbox.waitFor(bytes + big));
    EXPECT_LE(inbox.largestChunk(), SerialEndpoint::READ_CHUNK);
    EXPECT_EQ(files.err(), "");
}

TEST(SerialEndpointTcp, TurnsASecondClientAwayAndTakesTheNextOneAfterTheFirstLeft)
{
    TraceFiles files;
    Inbox inbox;
    auto endpoint = openOrFail(tcpSettings(), files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    const std::uint16_t port = portOf(*endpoint);
    Fd first = connectAsTheClient(port, inbox);
    ASSERT_GE(first.get(), 0);

    Fd second = connectTo(port);
    ASSERT_GE(second.get(), 0);
    std::string told;
    // Needs the close as well as the text: the second client is told and then let go, not left
    // waiting.
    EXPECT_TRUE(readToEnd(second.get(), told));
    EXPECT_EQ(told, BUSY_TEXT);
    second.reset();

    // The first client did not notice.
    endpoint->send("still yours");
    EXPECT_EQ(readSome(first.get(), 11), "still yours");
    ASSERT_TRUE(writeAll(first.get(), "from first"));
    EXPECT_TRUE(inbox.waitFor("from first"));

    first.reset();
    // The endpoint may not have noticed yet that the first client left, so a plain connectTo could
    // meet the busy text here.
    Fd third = connectAsTheClient(port, inbox);
    ASSERT_GE(third.get(), 0);
    endpoint->send("yours now");
    EXPECT_EQ(readSome(third.get(), 9), "yours now");
}

TEST(SerialEndpointTcp, AClientThatDoesNotReadDoesNotBlockSend)
{
    TraceFiles files;
    Inbox inbox;
    auto endpoint = openOrFail(tcpSettings(), files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    const std::uint16_t port = portOf(*endpoint);
    Fd client = connectAsTheClient(port, inbox);
    ASSERT_GE(client.get(), 0);

    const std::size_t total = 32 << 20; // well beyond what the socket buffers and the queue hold
    EXPECT_LT(sendMany(*endpoint, total), DEADLINE);
    // One warning for the client, however many pieces were dropped. It is waited for because the
    // trace may be written after send has returned.
    EXPECT_TRUE(waitUntil([&] { return countOf(files.err(), "does not read") == 1; })) << files.err();
    // It still hears the client, and the line is free again when the client goes.
    ASSERT_TRUE(writeAll(client.get(), "awake"));
    EXPECT_TRUE(inbox.waitFor("awake"));
    client.reset();
    Fd next = connectAsTheClient(port, inbox);
    ASSERT_GE(next.get(), 0);
    endpoint->send("fresh");
    // The first bytes the next client reads are its own: nothing queued for the client that did
    // not read may reach it.
    EXPECT_EQ(readSome(next.get(), 5), "fresh");
    // Still one after the change of clients: the new one reads, so it gives no cause for another.
    EXPECT_EQ(countOf(files.err(), "does not read"), 1u) << files.err();
}

TEST(SerialEndpointTcp, StopsWhileAClientIsConnected)
{
    TraceFiles files;
    Inbox inbox;
    auto endpoint = openOrFail(tcpSettings(), files.trace, inbox.callback());
    ASSERT_TRUE(endpoint);
    Fd client = connectAsTheClient(portOf(*endpoint), inbox);
    ASSERT_GE(client.get(), 0);
    endpoint->send("last words");
    // Stopping sends what is queued before the connection closes, so the client reads the last
    // words and then the end.
    endpoint.reset();
    std::string heard;
    EXPECT_TRUE(readToEnd(client.get(), heard));
    EXPECT_EQ(heard, "last words");
}

TEST(SerialEndpointTcp, OpenErrorsNameTheAddressAndTheReason)
{
    TraceFiles files;
    auto first = openOrFail(tcpSettings(), files.trace);
    ASSERT_TRUE(first);
    const std::uint16_t port = portOf(*first);

    std::string error;
    // The first endpoint still holds the port, so the second open fails and returns nothing, with
    // the reason in `error`.
    EXPECT_FALSE(SerialEndpoint::open(tcpSettings(port), files.trace, nullptr, error));
    EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");

    SerialSettings elsewhere = tcpSettings(port);
    elsewhere.host = "192.0.2.1"; // a documentation address no machine of ours has
    error.clear();
    EXPECT_FALSE(SerialEndpoint::open(elsewhere, files.trace, nullptr, error));
    EXPECT_EQ(error, "cannot listen on 192.0.2.1:" + std::to_string(port) + ": Cannot assign requested address");
}

// ---- File -----------------------------------------------------------------------------------

class SerialEndpointFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An array, because mkdtemp writes the name it chose over the Xs. The file itself is not
        // made here: some tests check how the endpoint creates it.
        char pattern[] = "/tmp/SerialEndpointTest-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
        path = m_folder + "/serial.out";
    }
    // The file goes first, as rmdir removes just an empty folder. In tests that made no file the
    // unlink fails without effect.
    void TearDown() override
    {
        ::unlink(path.c_str());
        ::rmdir(m_folder.c_str());
    }

    SerialSettings fileSettings(const std::string &where) const
    {
        SerialSettings settings;
        settings.mode = SerialSettings::Mode::File;
        settings.path = where;
        return settings;
    }

    std::string path;

private:
    std::string m_folder;
};

TEST_F(SerialEndpointFile, AppendsTheBytesUnchanged)
{
    {
        // Written and closed before the endpoint opens the file, so the five bytes are there to be
        // kept or lost.
        Fd existing(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(writeAll(existing.get(), "kept\n"));
    }
    TraceFiles files;
    auto endpoint = openOrFail(fileSettings(path), files.trace);
    ASSERT_TRUE(endpoint);
    EXPECT_EQ(endpoint->announcement(), "serial-file " + path);
    const std::string bytes = allByteValues() + "\r\n";
    endpoint->send(bytes);
    EXPECT_TRUE(waitUntil([&] { return fileContents(path) == "kept\n" + bytes; }));
    endpoint->send("more");
    endpoint.reset();
    // No wait is needed after the reset: the endpoint has written "more" before it is gone.
    EXPECT_EQ(fileContents(path), "kept\n" + bytes + "more");
    EXPECT_EQ(files.err(), "");
}

TEST_F(SerialEndpointFile, CreatesTheFileReadableByOthers)
{
    // The mask can be read only by setting it, so it is set to 0 and put back at once, before any
    // file is made.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    TraceFiles files;
    auto endpoint = openOrFail(fileSettings(path), files.trace);
    ASSERT_TRUE(endpoint);
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The process's mask still applies: with 022 the file gets 0644, with 077 just 0600.
    EXPECT_EQ(status.st_mode & 0777, 0644u & ~mask);
}

TEST_F(SerialEndpointFile, AnOpenErrorNamesThePath)
{
    TraceFiles files;
    // The folder with ".d" does not exist, and the endpoint is expected to report that and not to
    // create it.
    const std::string missing = path + ".d/serial.out";
    std::string error;
    EXPECT_FALSE(SerialEndpoint::open(fileSettings(missing), files.trace, nullptr, error));
    EXPECT_EQ(error, "cannot open " + missing + ": No such file or directory");
}

TEST_F(SerialEndpointFile, AWriteErrorIsReportedOnce)
{
    TraceFiles files;
    // On Linux this device opens normally and fails every write with "No space left on device", so
    // the error comes from writing and not from opening.
    auto endpoint = openOrFail(fileSettings("/dev/full"), files.trace);
    ASSERT_TRUE(endpoint);
    endpoint->send("first");
    // The first failure is on record before more is sent, so the later sends are failures of their
    // own and not part of the same write.
    ASSERT_TRUE(waitUntil([&] { return !files.err().empty(); }));
    endpoint->send("second");
    endpoint->send("third");
    endpoint.reset(); // the last writes fail as well before it is gone
    EXPECT_EQ(countOf(files.err(), "WARNING: cannot write to /dev/full: No space left on device"), 1u) << files.err();
    // Counting line feeds shows that the one warning is all the trace has on its error stream,
    // with no other message beside it.
    EXPECT_EQ(countOf(files.err(), "\n"), 1u) << files.err();
}

} // namespace
