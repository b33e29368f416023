/*
 * Runs a program with its standard input and output on pipes and lets tests wait for what it
 * prints. The constructor spawns the program and starts a thread in readOutput, which appends
 * lines to m_lines under m_mutex and wakes the waiters through m_grew. Once output ends, m_ended
 * releases waiters that would otherwise sit out their limit. Exit is tracked apart from output:
 * waitExit reaps the process and sets m_reaped, which signal and the destructor check before using
 * the pid. That flag has no lock.
 */
#include "ChildProcess.h"

#include "sim/LineSplitter.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace simtest {

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &arguments,
                           const std::string &workdir)
{
    // Close-on-exec keeps the pipe ends themselves out of the program; dup2 clears the flag on the
    // copies made below. If the program inherited toChild[1], closeInput could not give it end of
    // file.
    int toChild[2];
    int fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    // The broker's log file lands in the test's own folder.
    posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    // The pointers borrow from program and arguments, which outlive the spawn call; the array must
    // end in a null pointer.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed = ::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here too: while this process held fromChild[1], readOutput would
    // never see end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (failed != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw std::runtime_error("cannot start " + program);
    }
    m_input = toChild[1];
    m_output = fromChild[0];
    // Started last, because readOutput uses m_output at once.
    m_reader = std::thread([this] { readOutput(); });
}

ChildProcess::~ChildProcess()
{
    // A reaped pid may already belong to another process, so it must not be killed.
    if (!m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
    closeInput();
    if (m_reader.joinable())
        m_reader.join();
    ::close(m_output);
}

void ChildProcess::send(const std::string &line)
{
    const std::string whole = line + "\n";
    std::size_t written = 0;
    while (written < whole.size()) {
        // A pipe may take only part of the data, so the loop continues from the first unwritten
        // byte.
        const ssize_t n = ::write(m_input, whole.data() + written, whole.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the program is gone; the test sees it by the missing lines
        written += static_cast<std::size_t>(n);
    }
}

void ChildProcess::closeInput()
{
    if (m_input >= 0) {
        ::close(m_input);
        // Makes a second call, such as the destructor's, do nothing.
        m_input = -1;
    }
}

void ChildProcess::signal(int number)
{
    if (!m_reaped)
        ::kill(m_pid, number);
}

std::vector<std::string> ChildProcess::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::size_t ChildProcess::lineCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines.size();
}

int ChildProcess::waitForLine(const std::string &expected, std::size_t from, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    int found = -1;
    // The condition is also checked before the first wait, so a line that has already arrived is
    // found at once. When output ends without a match, the wait stops early and found stays -1.
    m_grew.wait_for(lock, limit, [&] {
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            if (m_lines[i] == expected) {
                found = static_cast<int>(i);
                return true;
            }
        }
        return m_ended;
    });
    return found;
}

std::string ChildProcess::waitForPrefix(const std::string &prefix, std::size_t from,
                                        std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::string found;
    m_grew.wait_for(lock, limit, [&] {
        for (std::size_t i = from; i < m_lines.size(); ++i) {
            // A line shorter than the prefix compares unequal, so it needs no length check.
            if (m_lines[i].compare(0, prefix.size(), prefix) == 0) {
                found = m_lines[i];
                return true;
            }
        }
        return m_ended;
    });
    return found;
}

int ChildProcess::waitExit(std::chrono::milliseconds limit)
{
    if (m_reaped)
        return m_status;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // WNOHANG makes this a poll, and the deadline is checked after it, so even a zero limit
        // looks once.
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
            // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(10ms);
    }
}

void ChildProcess::readOutput()
{
    nBoardSim::LineSplitter splitter;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        std::vector<std::string> lines =
            n > 0 ? splitter.feed(buffer, static_cast<std::size_t>(n)) : splitter.finish();
        // Taken only after read returns, so a silent program does not block lines() or the
        // waiters.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.insert(m_lines.end(), lines.begin(), lines.end());
        // Set under the same lock as the final lines, so no waiter sees the end without them. A
        // read error counts as the end too.
        if (n <= 0)
            m_ended = true;
        m_grew.notify_all();
        if (n <= 0)
            return;
    }
}

} // namespace simtest
