// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/VcdWriter.h"

#include "board/Wiring.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace board {

namespace {

// Writes the changes of the board's ports to a VCD file. record() turns a port value into changes
// of the port's vector and of the signals derived from it, and collects them as text in a shared
// buffer. A thread started by open() writes that buffer out; close() stops the thread and writes
// the rest. A signal's position in the table is also its index in the stored values and decides
// its identifier, so table and enumeration must change together.
struct SignalDefinition
{
    const char *name;
    int width;
};

// In the order of the writer's Signal enumeration.
constexpr SignalDefinition SIGNALS[] = {
    {"fgpio0_out", 32}, {"fgpio1_out", 32}, {"fgpio2_out", 32}, {"fgpio3_out", 32}, {"fgpio4_out", 32},
    {"fgpio0_in", 32},  {"fgpio1_in", 32},  {"fgpio2_in", 32},  {"fgpio3_in", 32},  {"fgpio4_in", 32},
    {"led", 1},         {"digit_left", 8},  {"digit_right", 8}, {"tact1", 1},       {"tact2", 1},
    {"tact3", 1},       {"tact4", 1},       {"dip", 8},
};

// Short identifiers from the printable range, one character each.
char identifier(std::size_t signal) { return static_cast<char>('!' + signal); }

// Serves both as the pause between two looks at the buffer and as the age at which text is due, so
// a lone change can wait for almost two periods, 500 ms, before it is written.
constexpr std::chrono::milliseconds FLUSH_PERIOD{250};
constexpr std::size_t BUFFER_LIMIT = 64 * 1024;
// Past this much unwritten text a recorder waits for the flusher: a slow disk slows the caller
// down instead of the trace taking memory without bound.
constexpr std::size_t BUFFER_CEILING = 16 * BUFFER_LIMIT;

std::string header()
{
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    std::string text = std::string("$date ") + date + " $end\n$version board trace $end\n$timescale 1us $end\n"
                       "$scope module board $end\n";
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
        const SignalDefinition &s = SIGNALS[i];
        // The first table entry gives "$var wire 32 ! fgpio0_out [31:0] $end".
        text += "$var wire " + std::to_string(s.width) + " " + identifier(i) + " " + s.name;
        if (s.width > 1)
            text += " [" + std::to_string(s.width - 1) + ":0]";
        text += " $end\n";
    }
    text += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // A vector needs a space before its identifier, a single bit must have none: index 0 gives "bx
    // !", index 10 gives "x+".
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i)
        text += (SIGNALS[i].width > 1 ? std::string("bx ") : std::string("x")) + identifier(i) + "\n";
    text += "$end\n";
    return text;
}

// write() may take only part of the text, so the loop goes on behind what was taken. A result of 0
// counts as an I/O error, as the loop might otherwise never end.
bool writeAll(int fd, const std::string &text, std::string &error)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

// The result of close() is lost here; a caller who needs to know of a failed write calls close()
// first.
VcdWriter::~VcdWriter()
{
    close();
}

bool VcdWriter::open(const std::string &path, std::string *error, Clock::time_point start)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd >= 0 || m_flusher.joinable()) {
        if (error)
            *error = "a recording is already open";
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string failure;
    // The members are set only after the header went out, so a failed open leaves the writer
    // closed.
    if (!writeAll(fd, header(), failure)) {
        ::close(fd);
        if (error)
            *error = path + ": " + failure;
        return false;
    }
    m_fd = fd;
    m_stopping = false;
    m_error.clear();
    m_start = start;
    m_lastTime.reset();
    m_buffer.clear();
    // Matches the x values in the header: with nothing stored, the first value of each signal
    // counts as a change, even a 0.
    m_values.fill(std::nullopt);
    m_flusher = std::thread([this] { flusherLoop(); });
    return true;
}

bool VcdWriter::isOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fd >= 0;
}

void VcdWriter::record(int port, Direction direction, std::uint32_t value, Clock::time_point at)
{
    if (port < 0 || port >= PORT_COUNT)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_fd < 0)
        return;
    const auto sinceStart = std::chrono::duration_cast<std::chrono::microseconds>(at - m_start).count();
    // Times never go back in a VCD file, whatever order the caller's clocks came in.
    std::uint64_t time = sinceStart > 0 ? static_cast<std::uint64_t>(sinceStart) : 0;
    // With 500 as the last time, a value seen at 480 is filed under 500 and gets no new stamp.
    if (m_lastTime && time < *m_lastTime)
        time = *m_lastTime;
    const std::size_t before = m_buffer.size();
    const std::string stamp = "#" + std::to_string(time) + "\n";
    if (!m_lastTime || time != *m_lastTime)
        m_buffer += stamp;
    // The length including the stamp. If it is still the same after the calls of change(), no
    // signal differed and the stamp is cut off again.
    const std::size_t stamped = m_buffer.size();

    const auto p = static_cast<std::size_t>(port);
    if (direction == Direction::Out) {
        change(PORT_OUT + p, value);
        if (port == LED_PORT)
            change(LED, ledLit(value) ? 1 : 0);
        else if (port == LEFT_DIGIT_PORT)
            change(DIGIT_LEFT, digitMask(value));
        else if (port == RIGHT_DIGIT_PORT)
            change(DIGIT_RIGHT, digitMask(value));
    } else {
        change(PORT_IN + p, value);
        if (port == TACT_PORT)
            for (int n = 1; n <= TACT_COUNT; ++n)
                change(TACT1 + static_cast<std::size_t>(n - 1), tactPressed(value, n) ? 1 : 0);
        else if (port == DIP_PORT)
            change(DIP, dipOnMask(value));
    }

    if (m_buffer.size() == stamped) {
        // Nothing changed: no time stamp of its own either.
        m_buffer.resize(before);
        return;
    }
    // Taken from the clock and not from `at`, which the caller chooses and which may lie far back;
    // the flusher compares it with the current time.
    if (before == 0)
        m_bufferSince = Clock::now();
    // Moves only when a change was kept. Otherwise a later change at the same time would go
    // without a stamp, because its own had been cut off with the unchanged value.
    m_lastTime = time;
    // The flusher writes; a caller on a GUI thread must not wait for the disk.
    if (m_buffer.size() >= BUFFER_LIMIT)
        m_wake.notify_all();
    // The wait releases m_mutex, which the flusher needs to take the buffer. Testing m_stopping
    // lets a held recorder go once close() has begun, as the thread may then end without another
    // flush.
    while (m_buffer.size() >= BUFFER_CEILING && m_fd >= 0 && !m_stopping)
        m_written.wait(lock);
}

bool VcdWriter::recordLine(std::string_view line, Clock::time_point at)
{
    const std::optional<PortEvent> event = parseRelayLine(line);
    if (!event)
        return false;
    record(event->port, event->direction, event->value, at);
    return true;
}

// The caller holds m_mutex and has already put the time stamp into the buffer. Bits above the
// signal's width are ignored.
void VcdWriter::change(std::size_t signal, std::uint32_t value)
{
    if (m_values[signal] == value)
        return;
    m_values[signal] = value;
    if (SIGNALS[signal].width == 1) {
        m_buffer += value ? '1' : '0';
    } else {
        m_buffer += 'b';
        int bit = SIGNALS[signal].width - 1;
        // Leading zeros are left out but bit 0 stays: 5 becomes b101 and 0 becomes b0. VCD readers
        // fill the left side with zeros.
        while (bit > 0 && !((value >> bit) & 1u))
            --bit;
        for (; bit >= 0; --bit)
            m_buffer += ((value >> bit) & 1u) ? '1' : '0';
        m_buffer += ' ';
    }
    m_buffer += identifier(signal);
    m_buffer += '\n';
}

// The caller holds m_mutex, and the flusher must have ended, or text it is still writing could
// land behind this. After an earlier error the text is dropped unwritten.
void VcdWriter::writeBufferLocked()
{
    if (m_buffer.empty() || m_fd < 0)
        return;
    if (m_error.empty() && !writeAll(m_fd, m_buffer, m_error)) {
        // The file ends with the last whole line that made it; nothing more is tried.
    }
    m_buffer.clear();
}

void VcdWriter::flusherLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_wake.wait_for(lock, FLUSH_PERIOD);
        // Worked out afresh after every wake-up, since the wait also ends early when notified, or
        // for no reason at all.
        const bool due = m_buffer.size() >= BUFFER_LIMIT
                         || (!m_buffer.empty() && Clock::now() - m_bufferSince >= FLUSH_PERIOD);
        if (!due)
            continue;
        // Written without the lock, so recorders go on meanwhile; only this thread writes until
        // close() has joined it, so the file keeps the order of the changes.
        std::string pending;
        pending.swap(m_buffer);
        // After a failure the buffer is still taken and thrown away, so it stays bounded and
        // recorders are not held at the ceiling.
        const bool failedBefore = !m_error.empty();
        lock.unlock();
        std::string error;
        // m_fd is read without the lock here, so it must not change before this thread has been
        // joined.
        const bool written = failedBefore || writeAll(m_fd, pending, error);
        lock.lock();
        if (!written && m_error.empty())
            m_error = error;
        m_written.notify_all();
    }
}

bool VcdWriter::close()
{
    std::thread flusher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Moved out so that the join can run without the lock: the thread has to take m_mutex to
        // see m_stopping, and joining with it held would deadlock.
        flusher = std::move(m_flusher);
    }
    m_wake.notify_all();
    m_written.notify_all();
    if (flusher.joinable())
        flusher.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    // A repeated call ends here and gives the result of the recording again.
    if (m_fd < 0)
        return m_error.empty();
    writeBufferLocked();
    // The system may report a delayed write error only on closing; an earlier error is kept in
    // preference.
    if (::close(m_fd) != 0 && m_error.empty())
        m_error = std::strerror(errno);
    m_fd = -1;
    return m_error.empty();
}

std::string VcdWriter::error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

} // namespace board
