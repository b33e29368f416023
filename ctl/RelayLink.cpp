#include "ctl/RelayLink.h"

#include "ctl/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ctl {

namespace {

// Any value 0x9999 ends the bridge; on port 0 it is also the conventional one.
const char *const TERMINATOR = "0:$9999";

} // namespace

RelayLink::RelayLink(LineHandler onLine, EndHandler onEnd) : m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

RelayLink::~RelayLink()
{
    stop();
}

bool RelayLink::start(const std::string &program, const std::map<std::string, std::string> &environment,
                      std::string *error, const std::vector<std::string> &arguments)
{
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    if (::pipe2(output, O_CLOEXEC) != 0) {
        if (error)
            *error = std::strerror(errno);
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    ChildLaunch launch{program, arguments, environment, {}, input[0], output[1], output[1]};
    const std::optional<pid_t> pid = startChild(launch, error);
    ::close(input[0]);
    ::close(output[1]);
    if (!pid) {
        ::close(input[1]);
        ::close(output[0]);
        return false;
    }
    m_pid = *pid;
    m_input = input[1];
    m_reader = std::thread([this, fd = output[0]] { readLoop(fd); });
    return true;
}

bool RelayLink::send(const std::string &line)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    if (m_input < 0)
        return false;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(m_input, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void RelayLink::readLoop(int fd)
{
    std::string pending;
    char block[65536];
    bool lastWasCr = false;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const Clock::time_point arrived = Clock::now();
        // Lines end at LF, CR or CR LF, as the panel reads them.
        std::size_t start = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            const char c = block[i];
            if (c != '\n' && c != '\r')
                continue;
            if (c == '\n' && lastWasCr && i == start && pending.empty()) {
                lastWasCr = false;
                start = i + 1;
                continue;
            }
            pending.append(block + start, i - start);
            m_onLine(pending, arrived);
            pending.clear();
            lastWasCr = c == '\r';
            start = i + 1;
        }
        if (start < static_cast<std::size_t>(n)) {
            pending.append(block + start, static_cast<std::size_t>(n) - start);
            lastWasCr = false;
        }
    }
    if (!pending.empty())
        m_onLine(pending, Clock::now());
    ::close(fd);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = exitCodeOf(status);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exitCode = code;
    }
    m_ended.notify_all();
    if (m_onEnd)
        m_onEnd(code);
}

std::optional<int> RelayLink::stop(std::chrono::milliseconds grace)
{
    if (m_pid < 0)
        return std::nullopt;
    send(TERMINATOR);
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        if (m_input >= 0)
            ::close(m_input);
        m_input = -1;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_ended.wait_for(lock, grace, [this] { return m_exitCode.has_value(); })) {
            lock.unlock();
            ::kill(m_pid, SIGTERM);
            lock.lock();
            if (!m_ended.wait_for(lock, std::chrono::seconds(2), [this] { return m_exitCode.has_value(); })) {
                lock.unlock();
                ::kill(m_pid, SIGKILL);
            }
        }
    }
    if (m_reader.joinable())
        m_reader.join();
    return exitCode();
}

std::optional<int> RelayLink::exitCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

} // namespace ctl
