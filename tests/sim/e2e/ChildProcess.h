#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace simtest {

using namespace std::chrono_literals;

// A program started with pipes on its standard input and output; its output lines are collected
// by a thread of their own. The destructor kills the program if it still runs and reaps it.
class ChildProcess
{
public:
    ChildProcess(const std::string &program, const std::vector<std::string> &arguments, const std::string &workdir);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return m_pid; }
    void send(const std::string &line);
    void closeInput();
    void signal(int number);

    // Lines so far; a test marks the count before a command and looks for its lines after it.
    std::vector<std::string> lines() const;
    std::size_t lineCount() const;
    // The index of the first line at or after `from` that equals `expected`, waiting at most
    // `limit`; -1 when none came.
    int waitForLine(const std::string &expected, std::size_t from = 0, std::chrono::milliseconds limit = 10s) const;
    // The first line at or after `from` that begins with `prefix`; empty when none came in time.
    std::string waitForPrefix(const std::string &prefix, std::size_t from = 0,
                              std::chrono::milliseconds limit = 10s) const;
    // The exit status (or 128 + signal); -1 when the program has not ended within `limit`.
    int waitExit(std::chrono::milliseconds limit = 10s);

private:
    void readOutput();

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    bool m_reaped = false;
    int m_status = -1;
    mutable std::mutex m_mutex;             // guards m_lines and m_ended
    mutable std::condition_variable m_grew; // signalled for every new line and at the end
    std::vector<std::string> m_lines;
    bool m_ended = false;
    std::thread m_reader;
};

} // namespace simtest
