/*
 * Starts a program with its standard streams on pipes, gathers its output and collects its exit
 * status. The output reaches m_out and m_err through pump, which readLine and waitForExit call in
 * a loop until their deadline. Because pump reads both streams together, a child that fills one
 * pipe cannot stall while the parent waits on the other. The status arrives through reap, which
 * sets m_reaped once; exitCode and kill rely on that flag.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::vector<std::string> mergedEnvironment(const ChildProcess::EnvironmentChanges &changes)
{
    std::vector<std::string> result;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // An entry without '=' is taken whole as its name, since find then gives npos.
        const std::string name = text.substr(0, text.find('='));
        if (changes.find(name) == changes.end())
            result.push_back(text);
    }
    // With A=1 and B=1 inherited, the changes {A: nullopt, B: "2"} drop both above and add back
    // only B=2.
    for (const auto &[name, value] : changes) {
        if (value)
            result.push_back(name + "=" + *value);
    }
    return result;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const EnvironmentChanges &environment,
                           const std::string &workingDirectory)
{
    // Everything the child needs is prepared before fork: only exec-safe calls run in between.
    std::vector<std::string> envText = mergedEnvironment(environment);
    std::vector<char *> envp;
    for (std::string &entry : envText)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText(argv);
    std::vector<char *> args;
    for (std::string &arg : argText)
        args.push_back(arg.data());
    args.push_back(nullptr);

    int in[2], out[2], err[2];
    // O_CLOEXEC closes the original descriptors at exec, while the dup2 copies on 0, 1 and 2 lack
    // the flag and survive.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0)
            _exit(126);
        // execve does not search PATH, so argv[0] has to be a path to the program. Exit status 127
        // reports a failed exec, 126 a failed chdir.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // output pipes would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_stderr = err[0];
}

ChildProcess::~ChildProcess()
{
    kill();
    for (int fd : {m_stdin, m_stdout, m_stderr}) {
        if (fd >= 0)
            close(fd);
    }
}

bool ChildProcess::pump(int timeoutMs)
{
    // poll skips negative descriptors and leaves their revents at 0, so a stream already closed
    // needs no special case.
    pollfd fds[2] = {{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready <= 0)
        return false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
        } else {
            // End of file and a read error both end the stream; -1 tells the waiting loops that
            // nothing more will come.
            close(fds[i].fd);
            (i == 0 ? m_stdout : m_stderr) = -1;
        }
    }
    return true;
}

bool ChildProcess::readLine(std::string &line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Buffered text is searched before the clock is checked, so a line already read is
        // returned even with a time-out of 0. After "ab\ncd\n" the first call gives "ab" and moves
        // m_lineStart to 3. A last line without '\n' is not returned, but stays in
        // standardOutput().
        const std::size_t end = m_out.find('\n', m_lineStart);
        if (end != std::string::npos) {
            line = m_out.substr(m_lineStart, end - m_lineStart);
            m_lineStart = end + 1;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (m_stdout < 0 && m_stderr < 0))
            return false;
        pump(static_cast<int>(left.count()));
    }
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    if (m_pid <= 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Reading to the end comes before waiting for the exit, because a child blocked on a full pipe
    // would never finish.
    while (m_stdout >= 0 || m_stderr >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pump(static_cast<int>(left.count()));
    }
    // Both streams are closed, so the child is ending; give it the rest of the time to do so.
    while (!m_reaped) {
        reap(false);
        if (m_reaped || std::chrono::steady_clock::now() > deadline)
            break;
        usleep(5000);
    }
    return m_reaped;
}

int ChildProcess::exitCode() const
{
    return m_reaped && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

void ChildProcess::kill(int signal)
{
    // A reaped pid may be reused by the system, so it must not be signalled again.
    if (m_pid <= 0 || m_reaped)
        return;
    ::kill(m_pid, signal);
    // SIGKILL cannot be caught, so a blocking wait is fitting here; after other signals the child
    // may live on, and waitForExit collects it.
    if (signal == SIGKILL)
        reap(true);
}

void ChildProcess::reap(bool block)
{
    if (m_pid <= 0 || m_reaped)
        return;
    pid_t result;
    do {
        // With WNOHANG a running child gives 0, which leaves m_reaped false for the next attempt.
        result = waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == m_pid)
        m_reaped = true;
}
