#pragma once

// A BoardSim child process driven through its console, with its trace collected line by line,
// and a token directory of its own. The process is killed and reaped when the object goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace session_test {

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "extapps-session-XXXXXX").string();
        if (mkdtemp(pattern.data()))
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

    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

class BoardSimProcess
{
public:
    // Starts `BoardSim --firmware none` with VELMORA_SIMTOKEN_DIR set to tokenDirectory (also
    // for this process, whose discovery reads it) and waits for its "ready" line.
    explicit BoardSimProcess(const std::string &tokenDirectory)
    {
        setenv("VELMORA_SIMTOKEN_DIR", tokenDirectory.c_str(), 1);
#ifdef BOARDSIM_PATH
        const char *program = BOARDSIM_PATH;
#else
        const char *program = std::getenv("BOARDSIM_PATH");
#endif
        if (!program || !*program) {
            ADD_FAILURE() << "BOARDSIM_PATH is not set";
            return;
        }
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            execl(program, program, "--firmware", "none", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        m_console = input[1];
        m_trace = output[0];
        if (m_pid < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return;
        }
        m_reader = std::thread([this] { readTrace(); });
        m_ready = !waitFor("ready ", 20s).empty();
        EXPECT_TRUE(m_ready) << "BoardSim did not get ready";
    }

    ~BoardSimProcess()
    {
        // A clean quit removes BoardSim's token and temporary files; a stuck one is killed.
        if (m_pid > 0) {
            send("quit");
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            int status = 0;
            while (waitpid(m_pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
            if (waitpid(m_pid, &status, WNOHANG) != 0)
                m_pid = -1;
        }
        stop();
        if (m_console >= 0)
            close(m_console);
        if (m_reader.joinable())
            m_reader.join();
        if (m_trace >= 0)
            close(m_trace);
    }

    BoardSimProcess(const BoardSimProcess &) = delete;
    BoardSimProcess &operator=(const BoardSimProcess &) = delete;

    bool ready() const { return m_ready; }
    pid_t pid() const { return m_pid; }

    // One console command; the line end is added.
    void send(const std::string &command)
    {
        const std::string line = command + "\n";
        if (m_console >= 0) {
            EXPECT_EQ(write(m_console, line.data(), line.size()), static_cast<ssize_t>(line.size())) << command;
        }
    }

    // The first trace line after the last one found that begins with prefix; empty when none
    // came within the timeout. Lines passed over stay readable through lines().
    std::string waitFor(const std::string &prefix, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (std::size_t i = m_cursor; i < m_lines.size(); ++i) {
                if (m_lines[i].compare(0, prefix.size(), prefix) == 0) {
                    m_cursor = i + 1;
                    return m_lines[i];
                }
            }
            if (m_ended || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                // One last look: the line may have come with the wake-up.
                for (std::size_t i = m_cursor; i < m_lines.size(); ++i) {
                    if (m_lines[i].compare(0, prefix.size(), prefix) == 0) {
                        m_cursor = i + 1;
                        return m_lines[i];
                    }
                }
                return std::string();
            }
        }
    }

    // Waits until at least `count` trace lines in all begin with prefix; false on time-out.
    bool waitForCount(const std::string &prefix, std::size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            std::size_t found = 0;
            for (const std::string &line : m_lines)
                found += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
            return found >= count || m_ended;
        }) && !m_ended;
    }

    // Every trace line so far.
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

    // Ends the process at once (a simulation that is lost without notice) and reaps it.
    void stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    void readTrace()
    {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t count = read(m_trace, buffer, sizeof buffer);
            if (count <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(count));
            std::size_t end;
            std::lock_guard<std::mutex> lock(m_lock);
            while ((end = pending.find('\n')) != std::string::npos) {
                m_lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            m_changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }

    pid_t m_pid = -1;
    int m_console = -1;
    int m_trace = -1;
    bool m_ready = false;
    std::thread m_reader;
    std::mutex m_lock;                 // guards the three below
    std::condition_variable m_changed; // a line came or the trace ended
    std::vector<std::string> m_lines;
    std::size_t m_cursor = 0;
    bool m_ended = false;
};

} // namespace session_test
