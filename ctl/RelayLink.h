// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// PinRelay as boardctl's child: port lines go to its standard input, and every line it writes
// (standard output and error share one pipe, as in the panel) goes to a handler, stamped with
// the moment it arrived. boardctl owns no mailbox itself: the bridge stays the one owner of the
// board's ports.
//
// Writing to the bridge never blocks the caller. The bridge does not read its input while it
// waits for a simulation or while the simulation is stopped; once the pipe is full, what is sent
// waits here, and a port's line ("P:$HEX") replaces that port's line still waiting, so at most the
// latest value per port is kept: inputs are levels, and the bridge gets each port's newest level
// once it reads again. Lines that name no port wait in order, at most MAX_WAITING_LINES of them.
// Nothing is merged while the pipe has room. The process must ignore SIGPIPE (boardctl and Python
// do): a bridge that has ended makes the write fail instead.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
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

    static constexpr std::size_t MAX_WAITING_LINES = 64;

    RelayLink(LineHandler onLine, EndHandler onEnd);
    ~RelayLink(); // stop()
    RelayLink(const RelayLink &) = delete;
    RelayLink &operator=(const RelayLink &) = delete;

    // Starts the bridge program with these variables added to the environment (and arguments,
    // which the bridge takes none of: for stand-ins in benchmarks and tests).
    bool start(const std::string &program, const std::map<std::string, std::string> &environment,
               std::string *error, const std::vector<std::string> &arguments = {});

    // One input line ("0:$FFFFFF2F"); the line end is added. Thread-safe and never blocks; false
    // once the bridge's input is closed or broken (the bridge ended), or when MAX_WAITING_LINES
    // lines that name no port already wait.
    bool send(const std::string &line);

    // Ends the bridge with the terminator line and the end of its input; after `grace` it is
    // terminated, then killed. Returns its exit code (nothing if it never ran). Idempotent.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

    std::optional<int> exitCode() const;
    pid_t pid() const { return m_pid; }

private:
    struct Waiting
    {
        std::string key; // the port of a port line; empty for any other line
        std::string text;
    };

    void readLoop(int fd);
    void writeLoop();
    bool writeAll(const std::string &bytes);
    bool queueLocked(const std::string &line);
    void closeInputLocked();

    LineHandler m_onLine;
    EndHandler m_onEnd;
    pid_t m_pid = -1;

    std::mutex m_sendMutex; // guards the members down to m_writer
    int m_input = -1;       // non-blocking; written by send() only while nothing waits
    std::string m_partial;  // the rest of a line the pipe took only part of: it goes first
    std::deque<Waiting> m_waiting;
    bool m_writing = false;  // the writer thread holds lines taken from m_waiting
    bool m_closing = false;  // stop(): close the input once everything is written
    bool m_abandon = false;  // stop(): the bridge is gone or killed, write nothing more
    bool m_broken = false;   // a write failed: the bridge no longer reads
    std::condition_variable m_work;
    int m_wake[2] = {-1, -1}; // wakes the writer out of its wait for room in the pipe
    std::thread m_writer;

    std::thread m_reader;
    mutable std::mutex m_mutex; // guards m_exitCode
    std::condition_variable m_ended;
    std::optional<int> m_exitCode;
};

} // namespace ctl
