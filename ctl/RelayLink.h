#pragma once
// PinRelay as boardctl's child: port lines go to its standard input, and every line it writes
// (standard output and error share one pipe, as in the panel) goes to a handler, stamped with
// the moment it arrived. boardctl owns no mailbox itself: the bridge stays the one owner of the
// board's ports.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace ctl {

class RelayLink
{
public:
    using Clock = std::chrono::steady_clock;
    // Called on the link's reader thread, in order of arrival, without the line end.
    using LineHandler = std::function<void(const std::string &line, Clock::time_point arrived)>;
    // Called on the reader thread once the bridge has ended, with its exit code.
    using EndHandler = std::function<void(int exitCode)>;

    RelayLink(LineHandler onLine, EndHandler onEnd);
    ~RelayLink(); // stop()
    RelayLink(const RelayLink &) = delete;
    RelayLink &operator=(const RelayLink &) = delete;

    // Starts the bridge program with these variables added to the environment (and arguments,
    // which the bridge takes none of: for stand-ins in benchmarks).
    bool start(const std::string &program, const std::map<std::string, std::string> &environment,
               std::string *error, const std::vector<std::string> &arguments = {});

    // One input line ("0:$FFFFFF2F"); the line end is added. Thread-safe; false once the bridge
    // no longer reads.
    bool send(const std::string &line);

    // Ends the bridge with the terminator line and the end of its input; after `grace` it is
    // terminated, then killed. Returns its exit code (nothing if it never ran). Idempotent.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    std::optional<int> exitCode() const;
    pid_t pid() const { return m_pid; }

private:
    void readLoop(int fd);

    LineHandler m_onLine;
    EndHandler m_onEnd;
    pid_t m_pid = -1;
    std::mutex m_sendMutex; // one writer at a time on the input pipe
    int m_input = -1;
    std::thread m_reader;
    mutable std::mutex m_mutex; // guards m_exitCode
    std::condition_variable m_ended;
    std::optional<int> m_exitCode;
};

} // namespace ctl
