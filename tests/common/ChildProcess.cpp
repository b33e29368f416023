// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/common/ChildProcess.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program with pipes on its standard streams and lets callers wait for what it prints. The
// ChildProcess constructor prepares arguments and environment, forks, and hands the read ends of
// the collected streams to StreamLog objects. In each of those a reader thread appends text and
// lines under a mutex and signals a condition variable, on which the wait methods sleep until a
// match, the end of the stream or the deadline. Teardown order matters: the child is killed and
// reaped first, because the readers finish only when the write ends of their pipes are closed.
extern char **environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

bool startsWith(const std::string &line, const std::string &prefix)
{
    // A line shorter than the prefix compares unequal, and an empty prefix matches every line.
    return line.compare(0, prefix.size(), prefix) == 0;
}

void closeBoth(int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

// Follows the shell convention: exit code 3 stays 3, while death by SIGKILL (9) becomes 128 + 9 =
// 137.
int statusCode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

StreamLog::~StreamLog()
{
    join();
}

void StreamLog::start(int fd)
{
    // Set before the thread starts, since read() uses the descriptor without taking the lock.
    m_fd = fd;
    m_reader = std::thread([this] { read(); });
}

// Blocks until the reader has seen the end of the stream, and only then closes the descriptor it
// was reading from. A second call, or one on a log that was never started, does nothing.
void StreamLog::join()
{
    if (m_reader.joinable())
        m_reader.join();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

std::optional<std::string> StreamLog::waitForLine(const std::string &prefix, std::chrono::milliseconds timeout)
{
    return waitForMatch([&](const std::string &line) { return startsWith(line, prefix); }, timeout);
}

bool StreamLog::waitForExactLine(const std::string &line, std::chrono::milliseconds timeout)
{
    return waitForMatch([&](const std::string &candidate) { return candidate == line; }, timeout).has_value();
}

// Take the mark before triggering an event; a line that arrives between the trigger and the wait
// is then still found.
std::size_t StreamLog::mark() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

bool StreamLog::waitForExactLineSince(std::size_t mark, const std::string &line, std::chrono::milliseconds timeout)
{
    return indexOfLine(line, mark, timeout) >= 0;
}

int StreamLog::indexOfLine(const std::string &line, std::size_t from, std::chrono::milliseconds timeout)
{
    return waitForIndex(from, [&](const std::string &candidate) { return candidate == line; }, timeout);
}

std::optional<std::string> StreamLog::waitForLineSince(std::size_t from, const std::string &prefix,
                                                       std::chrono::milliseconds timeout)
{
    const int at = waitForIndex(from, [&](const std::string &line) { return startsWith(line, prefix); }, timeout);
    if (at < 0)
        return std::nullopt;
    // waitForIndex released the lock, but the index stays valid because lines are only ever
    // appended.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines[static_cast<std::size_t>(at)];
}

bool StreamLog::waitForCount(const std::string &prefix, std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t found = 0;
    std::size_t next = 0;
    // Keeps its position and tally between wake-ups, so each line is counted once. The final call
    // after the wait picks up nothing twice and decides the result even if the stream ended.
    const auto enough = [&] {
        for (; next < m_lines.size(); ++next)
            found += startsWith(m_lines[next], prefix) ? 1 : 0;
        return found >= count;
    };
    m_changed.wait_for(lock, timeout, [&] { return enough() || m_ended; });
    return enough();
}

bool StreamLog::waitForText(const std::string &text, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_text.find(text) != std::string::npos || m_ended; }) &&
           m_text.find(text) != std::string::npos;
}

bool StreamLog::waitForEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
}

std::vector<std::string> StreamLog::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::string StreamLog::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

std::vector<std::string> StreamLog::linesStartingWith(const std::string &prefix) const
{
    std::vector<std::string> found;
    for (const std::string &line : lines())
        if (startsWith(line, prefix))
            found.push_back(line);
    return found;
}

// Moves the shared cursor only on a match. With lines A, B, C, finding B sets the cursor to 2; a
// later wait for A fails and leaves it there, so C can still be found.
std::optional<std::string> StreamLog::waitForMatch(const Match &matches, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = Clock::now() + timeout;
    // Each line is looked at once, however many lines a flood brings.
    std::size_t next = m_cursor;
    for (;;) {
        for (; next < m_lines.size(); ++next) {
            if (matches(m_lines[next])) {
                m_cursor = next + 1;
                return m_lines[next];
            }
        }
        // Checked after the scan, so lines already present are found even with a zero timeout or
        // an ended stream.
        if (m_ended || Clock::now() >= deadline)
            return std::nullopt;
        m_changed.wait_until(lock, deadline);
    }
}

int StreamLog::waitForIndex(std::size_t from, const Match &matches, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::size_t next = from;
    const auto found = [&] {
        for (; next < m_lines.size(); ++next)
            if (matches(m_lines[next]))
                return true;
        return false;
    };
    m_changed.wait_for(lock, timeout, [&] { return found() || m_ended; });
    // On success next stays at the matching line, so calling found() again tests that same line
    // and yields its index.
    return found() ? static_cast<int>(next) : -1;
}

void StreamLog::read()
{
    char buffer[4096];
    for (;;) {
        // Reads without holding the lock, so waiting callers can look at the log while the child
        // is silent.
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(buffer, static_cast<std::size_t>(count));
        std::size_t end;
        // Splits off complete lines only. "ab\ncd" gives the line "ab" and sets m_scanned to 3; a
        // following "e\n" completes "cde". Text after the last line end stays in m_text alone.
        while ((end = m_text.find('\n', m_scanned)) != std::string::npos) {
            m_lines.push_back(m_text.substr(m_scanned, end - m_scanned));
            m_scanned = end + 1;
        }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

ChildProcess::ChildProcess(const ChildSpec &launch)
{
    // A child that died must not take the test down with SIGPIPE when we write to it.
    static const bool pipeSignalIgnored = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipeSignalIgnored;

    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> argumentText{launch.program};
    argumentText.insert(argumentText.end(), launch.arguments.begin(), launch.arguments.end());
    // These pointers refer into argumentText, which must not change from here until execve.
    std::vector<char *> argv;
    for (std::string &argument : argumentText)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos)
            environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto &[name, value] : launch.environment) {
        if (value)
            environment[name] = *value;
        else
            environment.erase(name);
    }
    std::vector<std::string> environmentText;
    for (const auto &entry : environment)
        environmentText.push_back(entry.first + "=" + entry.second);
    std::vector<char *> envp;
    for (std::string &entry : environmentText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in[2], out[2], err[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of other programs this process starts; a stray copy of a
    // write end would hold back the end of the stream. The dup2 copies in the child lack the flag
    // and so survive execve.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        closeBoth(in);
        return;
    }
    if (launch.collectError && ::pipe2(err, O_CLOEXEC) != 0) {
        closeBoth(in);
        closeBoth(out);
        return;
    }
    const char *directory = launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str();
    m_pid = ::fork();
    if (m_pid == 0) {
        // An ignored signal stays ignored across execve, so the child gets the default SIGPIPE
        // action back.
        struct sigaction defaultAction = {};
        defaultAction.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &defaultAction, nullptr);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        if (err[1] >= 0)
            ::dup2(err[1], STDERR_FILENO);
        // Precedes execve, so a relative program path is resolved from the new directory. A
        // failure here or in execve appears as exit code 126 or 127, with started() still true.
        if (directory && ::chdir(directory) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent must drop its own write ends, or the readers would never see the end of the
    // stream.
    if (err[1] >= 0)
        ::close(err[1]);
    if (m_pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        if (err[0] >= 0)
            ::close(err[0]);
        return;
    }
    m_input = in[1];
    if (launch.collectOutput)
        m_out.start(out[0]);
    else
        m_rawOutput = out[0];
    if (err[0] >= 0)
        m_err.start(err[0]);
}

ChildProcess::~ChildProcess()
{
    closeInput();
    kill(SIGKILL);
    m_out.join();
    m_err.join();
    if (m_rawOutput >= 0)
        ::close(m_rawOutput);
}

// Loops because a pipe may take only part of the bytes, and blocks while it is full. Once the
// input is closed it returns false, even for an empty string.
bool ChildProcess::send(const std::string &bytes)
{
    std::size_t done = 0;
    while (m_input >= 0 && done < bytes.size()) {
        const ssize_t count = ::write(m_input, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return m_input >= 0;
}

void ChildProcess::closeInput()
{
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

// Polls every 5 ms and remembers the status, because a child can be reaped only once; later calls
// return the stored value. A zero timeout still checks once.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (m_status)
        return m_status;
    if (m_pid <= 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = statusCode(status);
            return m_status;
        }
        if (done < 0 || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(5ms);
    }
}

void ChildProcess::kill(int signal)
{
    // After reaping, the system may give the pid to another process, so it must not be signalled
    // any more.
    if (m_pid <= 0 || m_status)
        return;
    ::kill(m_pid, signal);
    // SIGKILL cannot be caught or ignored, so this blocking wait is left without a deadline.
    if (signal == SIGKILL) {
        int status = 0;
        pid_t done;
        while ((done = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // Reaped either way; -1 if it could not be waited for.
        m_status = done != m_pid ? -1 : statusCode(status);
    }
}

} // namespace testsupport
