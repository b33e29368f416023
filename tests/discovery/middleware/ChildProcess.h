#pragma once

// Test helper: a child program with its standard streams on pipes. The destructor kills and reaps
// it, so a failing test leaves no process behind.

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class ChildProcess
{
public:
    // Environment changes: a value sets the variable, nullopt removes it. An empty workingDirectory
    // keeps the parent's.
    using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

    ChildProcess(const std::vector<std::string> &argv, const EnvironmentChanges &environment = {},
                 const std::string &workingDirectory = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }

    // Next line of the child's standard output, without its line end; false when none came in time.
    bool readLine(std::string &line, int timeoutMs);
    // Waits for the child's end, collecting what is left of its output; false on time-out.
    bool waitForExit(int timeoutMs);
    // Exit status when the child exited normally, -1 otherwise (killed, still running).
    int exitCode() const;

    const std::string &standardOutput() const { return m_out; }
    const std::string &standardError() const { return m_err; }

    void kill(int signal = SIGKILL);

private:
    bool pump(int timeoutMs);
    void reap(bool block);

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    int m_status = 0;
    bool m_reaped = false;
    std::string m_out;          // everything read from standard output
    std::size_t m_lineStart = 0; // start of the first line not yet handed out by readLine
    std::string m_err;
};
