#pragma once

// A program run as a child process with pipes on its standard input, output and error, for
// end-to-end tests and benchmarks. Reader threads collect both output streams; every wait has a
// deadline; the destructor closes the input, kills the child if it still runs and reaps it, so a
// failed assertion never leaves a process behind. No test framework in here.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace relaytest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::string &stem = "pinrelay-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    // A sub-folder, created on first use.
    std::string folder(const std::string &name) const
    {
        const std::filesystem::path sub = std::filesystem::path(m_path) / name;
        std::error_code ignored;
        std::filesystem::create_directories(sub, ignored);
        return sub.string();
    }

private:
    std::string m_path;
};

// One output stream of a child: the raw text and its complete lines (without "\n"), filled by a
// reader thread until the stream ends.
class StreamLog
{
public:
    StreamLog() = default;
    ~StreamLog() { join(); }
    StreamLog(const StreamLog &) = delete;
    StreamLog &operator=(const StreamLog &) = delete;

    void start(int fd)
    {
        m_fd = fd;
        m_reader = std::thread([this] { read(); });
    }
    void join()
    {
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // The next complete line after the last one found that starts with prefix; nullopt when none
    // came before the deadline. Lines passed over stay readable through lines().
    std::optional<std::string> waitForLine(const std::string &prefix, std::chrono::milliseconds timeout = 20s)
    {
        return waitForMatch([&](const std::string &line) { return line.compare(0, prefix.size(), prefix) == 0; },
                            timeout);
    }
    // As waitForLine, for a line that is exactly `line`.
    bool waitForExactLine(const std::string &line, std::chrono::milliseconds timeout = 20s)
    {
        return waitForMatch([&](const std::string &candidate) { return candidate == line; }, timeout).has_value();
    }

    // The number of complete lines so far, as a starting point for waitForExactLineSince.
    std::size_t mark() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    // True once a line that is exactly `line` came after the first `mark` lines; for events whose
    // order among each other is not fixed. Leaves the cursor of waitForLine alone.
    bool waitForExactLineSince(std::size_t mark, const std::string &line, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        std::size_t next = mark;
        const auto found = [&] {
            for (; next < m_lines.size(); ++next)
                if (m_lines[next] == line)
                    return true;
            return false;
        };
        m_changed.wait_for(lock, timeout, [&] { return found() || m_ended; });
        return found();
    }

    // True once the raw text holds `text` anywhere (also without a line end).
    bool waitForText(const std::string &text, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_text.find(text) != std::string::npos || m_ended; }) &&
               m_text.find(text) != std::string::npos;
    }

    // True once the child closed the stream (normally: it ended).
    bool waitForEnd(std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    // Complete lines that start with prefix, in order.
    std::vector<std::string> linesStartingWith(const std::string &prefix) const
    {
        std::vector<std::string> found;
        for (const std::string &line : lines())
            if (line.compare(0, prefix.size(), prefix) == 0)
                found.push_back(line);
        return found;
    }

private:
    template <typename Predicate>
    std::optional<std::string> waitForMatch(Predicate matches, std::chrono::milliseconds timeout)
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
            if (m_ended || Clock::now() >= deadline)
                return std::nullopt;
            m_changed.wait_until(lock, deadline);
        }
    }

    void read()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.append(buffer, static_cast<std::size_t>(count));
            std::size_t end;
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
    std::string program;
    std::vector<std::string> arguments;
    std::string workingDirectory;                   // the test's own, never the caller's
    std::map<std::string, std::string> environment; // added to or replacing the caller's
    // Without collection the caller reads standard output itself, through outputFd(): for
    // floods of lines that only need counting.
    bool collectOutput = true;
};

class ChildProcess
{
public:
    explicit ChildProcess(const ChildSpec &launch)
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
        for (const auto &entry : launch.environment)
            environment[entry.first] = entry.second;
        std::vector<std::string> environmentText;
        for (const auto &entry : environment)
            environmentText.push_back(entry.first + "=" + entry.second);
        std::vector<char *> envp;
        for (std::string &entry : environmentText)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            closeBoth(in);
            return;
        }
        if (::pipe2(err, O_CLOEXEC) != 0) {
            closeBoth(in);
            closeBoth(out);
            return;
        }
        const char *directory = launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str();
        m_pid = ::fork();
        if (m_pid == 0) {
            struct sigaction defaultAction = {};
            defaultAction.sa_handler = SIG_DFL;
            ::sigaction(SIGPIPE, &defaultAction, nullptr);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            if (directory && ::chdir(directory) != 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (m_pid < 0) {
            ::close(in[1]);
            ::close(out[0]);
            ::close(err[0]);
            return;
        }
        m_input = in[1];
        if (launch.collectOutput)
            m_out.start(out[0]);
        else
            m_rawOutput = out[0];
        m_err.start(err[0]);
    }

    ~ChildProcess()
    {
        closeInput();
        kill(SIGKILL);
        m_out.join();
        m_err.join();
        if (m_rawOutput >= 0)
            ::close(m_rawOutput);
    }

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Raw bytes on the child's standard input; false when they could not all be written.
    bool send(const std::string &bytes)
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
    bool sendLine(const std::string &line) { return send(line + "\n"); }
    // End of input for the child.
    void closeInput()
    {
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }

    StreamLog &out() { return m_out; }
    // Standard output when it is not collected; -1 otherwise. Stays owned by this object.
    int outputFd() const { return m_rawOutput; }
    StreamLog &err() { return m_err; }

    // The exit code, or 128 + the signal that ended the child; nullopt if it still runs at the
    // deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = 20s)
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
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (done < 0 || Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

    // Sends the signal unless the child was already reaped; with SIGKILL it also reaps it.
    void kill(int signal)
    {
        if (m_pid <= 0 || m_status)
            return;
        ::kill(m_pid, signal);
        if (signal == SIGKILL) {
            int status = 0;
            pid_t done;
            while ((done = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
            }
            // Reaped either way; -1 if it could not be waited for.
            m_status = done != m_pid ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }

private:
    static void closeBoth(int fds[2])
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }

    pid_t m_pid = -1;
    int m_input = -1;
    int m_rawOutput = -1;
    std::optional<int> m_status; // set once the child was reaped
    StreamLog m_out;
    StreamLog m_err;
};

} // namespace relaytest
