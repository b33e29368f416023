// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A program run as a child process with pipes on its standard input, output and error, for tests
// and benchmarks. Reader threads collect the output streams; every wait has a deadline; the
// destructor closes the input, kills the child if it still runs and reaps it, so a failed
// assertion never leaves a process behind. No test framework in here.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace testsupport {

using namespace std::chrono_literals;

// Every wait's default: generous for sanitizer builds on a busy machine.
constexpr std::chrono::milliseconds DEFAULT_DEADLINE = 20s;

// One output stream of a child: the raw text and its complete lines (without "\n"), filled by a
// reader thread until the stream ends.
class StreamLog
{
public:
    StreamLog() = default;
    ~StreamLog();
    StreamLog(const StreamLog &) = delete;
    StreamLog &operator=(const StreamLog &) = delete;

    // The next complete line after the last one found by waitForLine or waitForExactLine that
    // starts with prefix (any line for ""); nullopt when none came before the deadline. Lines
    // passed over stay readable through lines().
    std::optional<std::string> waitForLine(const std::string &prefix, std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // As waitForLine, for a line that is exactly `line`.
    bool waitForExactLine(const std::string &line, std::chrono::milliseconds timeout = DEFAULT_DEADLINE);

    // The number of complete lines so far: a starting point for the waits below, which leave the
    // cursor of waitForLine alone (for events whose order among each other is not fixed).
    std::size_t mark() const;
    // True once a line that is exactly `line` came after the first `mark` lines.
    bool waitForExactLineSince(std::size_t mark, const std::string &line,
                               std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // The index of the first line at or after `from` that is exactly `line`; -1 when none came.
    int indexOfLine(const std::string &line, std::size_t from = 0, std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // The first line at or after `from` that starts with prefix; nullopt when none came.
    std::optional<std::string> waitForLineSince(std::size_t from, const std::string &prefix,
                                                std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // True once at least `count` lines in all start with prefix.
    bool waitForCount(const std::string &prefix, std::size_t count, std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // True once the raw text holds `text` anywhere (also without a line end).
    bool waitForText(const std::string &text, std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // True once the child closed the stream (normally: it ended).
    bool waitForEnd(std::chrono::milliseconds timeout = DEFAULT_DEADLINE);

    std::vector<std::string> lines() const;
    std::string text() const;
    // Complete lines that start with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string &prefix) const;

private:
    friend class ChildProcess;
    using Match = std::function<bool(const std::string &)>;
    std::optional<std::string> waitForMatch(const Match &matches, std::chrono::milliseconds timeout);
    int waitForIndex(std::size_t from, const Match &matches, std::chrono::milliseconds timeout);
    void start(int fd);
    void join();
    void read();

    int m_fd = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex;        // guards everything below
    std::condition_variable m_changed; // text came or the stream ended
    std::string m_text;
    std::size_t m_scanned = 0; // start of the line not yet complete
    std::vector<std::string> m_lines;
    std::size_t m_cursor = 0;
    bool m_ended = false;
};

struct ChildSpec
{
    // A value sets the variable, nullopt removes it; the rest is the caller's environment.
    using Environment = std::map<std::string, std::optional<std::string>>;

    std::string program; // a path: no search through PATH
    std::vector<std::string> arguments{};
    std::string workingDirectory{}; // empty: the caller's
    Environment environment{};
    // Without collection the caller reads standard output itself, through outputFd(): for
    // floods of lines that only need counting.
    bool collectOutput = true;
    // Without collection the child writes to the caller's standard error, where a test run shows
    // it; err() then stays empty.
    bool collectError = true;
};

class ChildProcess
{
public:
    explicit ChildProcess(const ChildSpec &launch);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Raw bytes on the child's standard input; false when they could not all be written.
    bool send(const std::string &bytes);
    bool sendLine(const std::string &line) { return send(line + "\n"); }
    // End of input for the child.
    void closeInput();

    StreamLog &out() { return m_out; }
    // Standard output when it is not collected; -1 otherwise. Stays owned by this object.
    int outputFd() const { return m_rawOutput; }
    StreamLog &err() { return m_err; }

    // The exit code, or 128 + the signal that ended the child; nullopt if it still runs at the
    // deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = DEFAULT_DEADLINE);
    // Sends the signal unless the child was already reaped; with SIGKILL it also reaps it.
    void kill(int signal);

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_rawOutput = -1;
    std::optional<int> m_status; // set once the child was reaped
    StreamLog m_out;
    StreamLog m_err;
};

} // namespace testsupport
