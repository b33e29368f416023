// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/PrivateSimulation.h"

#include "ctl/ChildProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ctl {

namespace {

// Runs a BoardSim child in a temporary directory of its own and clears both away afterwards.
// start() creates the directory, the log file and the console pipe, then launches the child on
// them; its failure paths after that point use stop() to remove what exists. stop() asks the child
// to quit, falls back to signals, and deletes the directory only when the waiting is done. log()
// reads the file in that directory, so it has to be called before stop().
const char *const LOG_NAME = "boardsim.log";

// True once the child ended (and was reaped) within `timeout`.
bool waitForEnd(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // WNOHANG makes this a poll, repeated every 20 ms. ECHILD means there is no such child
        // left to reap, which counts as ended.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

PrivateSimulation::~PrivateSimulation()
{
    stop();
}

bool PrivateSimulation::start(std::string *error)
{
    const std::string program = findProgram("BoardSim");
    if (program.empty()) {
        *error = "BoardSim not found next to boardctl or in PATH";
        return false;
    }
    // mkdtemp overwrites the six X in place, so it needs a writable string, and it makes the
    // directory accessible to its owner only.
    std::string pattern = (std::filesystem::temp_directory_path() / "boardctl-sim-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        *error = std::string("cannot make a token directory: ") + std::strerror(errno);
        return false;
    }
    // Set before the next steps can fail, so that stop() finds the directory to remove.
    m_directory = pattern;
    const std::string logPath = m_directory + "/" + LOG_NAME;
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int console[2];
    if (log < 0 || ::pipe2(console, O_CLOEXEC) != 0) {
        *error = std::string("cannot prepare the simulation: ") + std::strerror(errno);
        if (log >= 0)
            ::close(log);
        stop();
        return false;
    }
    // Its broker log and its shared memory stay in the private directory too.
    ChildLaunch launch{program,
                       {"--firmware", "demo"},
                       {{"VELMORA_SIMTOKEN_DIR", m_directory}, {"TMPDIR", m_directory}},
                       m_directory,
                       console[0],
                       log,
                       log};
    const std::optional<pid_t> pid = startChild(launch, error);
    ::close(console[0]);
    ::close(log);
    if (!pid) {
        ::close(console[1]);
        stop();
        return false;
    }
    m_pid = *pid;
    // We keep only the write end; it stays open for the child's lifetime, as closing it would give
    // the console an end of input.
    m_console = console[1];
    return true;
}

void PrivateSimulation::stop()
{
    if (m_pid > 0) {
        static const char QUIT[] = "quit\n";
        // The size less one leaves out the terminating null byte.
        if (m_console >= 0 && ::write(m_console, QUIT, sizeof QUIT - 1) < 0) {
            // It no longer reads; the signals below end it.
        }
        // The waits add up to at most about 20 s: 10 after "quit", 5 after SIGTERM and 5 after
        // SIGKILL.
        if (!waitForEnd(m_pid, std::chrono::seconds(10))) {
            ::kill(m_pid, SIGTERM);
            if (!waitForEnd(m_pid, std::chrono::seconds(5))) {
                ::kill(m_pid, SIGKILL);
                waitForEnd(m_pid, std::chrono::seconds(5));
            }
        }
        // Forgetting the pid keeps a second call from signalling a process that has since been
        // given the same number.
        m_pid = -1;
    }
    if (m_console >= 0)
        ::close(m_console);
    m_console = -1;
    if (!m_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
        m_directory.clear();
    }
}

std::string PrivateSimulation::log() const
{
    std::ifstream in(m_directory + "/" + LOG_NAME);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace ctl
