// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace nBoardSim {

class Trace;

// Where the firmware's UART 0 meets the user.
struct SerialSettings
{
    enum class Mode
    {
        Trace, // transmitted text as trace lines; nothing comes in
        Pty,   // a pseudo-terminal for a terminal program
        Tcp,   // a listening socket, one client at a time
        File   // transmitted bytes appended to a file; nothing comes in
    } mode = Mode::Trace;
    std::string host;       // Tcp: empty means loopback (127.0.0.1)
    std::uint16_t port = 0; // Tcp: 0 lets the system choose
    std::string path;       // File
};

// The outside end of UART 0. send() never blocks: the emulated core's thread calls it, and what
// the outside cannot take at once waits in a bounded queue or is dropped. Bytes from outside go to
// `received` on the endpoint's own thread, at most READ_CHUNK at a time.
class SerialEndpoint
{
public:
    using Received = std::function<void(const std::string &bytes)>;

    // Most a single read from outside takes, and so the most one call of `received` carries.
    static constexpr std::size_t READ_CHUNK = 4096;
    // Most bytes that wait for a slow reader (a trace, a terminal, a client, a file) before more
    // are dropped.
    static constexpr std::size_t QUEUE_BOUND = 256 * 1024;
    // Trace: the longest trace line, and how long a partial line waits for the rest of it.
    static constexpr std::size_t TRACE_LINE_CUT = 200;
    static constexpr int TRACE_LINE_WAIT_MS = 100;

    // Opens the line as `settings` say. On failure returns nullptr with `error` naming the path or
    // address and the system's reason ("cannot listen on 127.0.0.1:5000: Address already in use").
    // `trace` gets the Trace mode's lines and the endpoint's warnings; it must outlive the
    // endpoint, and so must what `received` calls.
    static std::unique_ptr<SerialEndpoint> open(const SerialSettings &settings, Trace &trace, Received received,
                                                std::string &error);

    SerialEndpoint() = default;
    SerialEndpoint(const SerialEndpoint &) = delete;
    SerialEndpoint &operator=(const SerialEndpoint &) = delete;
    // Stops the thread (`received` is not called afterwards), hands on what it still can without
    // waiting for the outside, and closes everything. Not from `received`: it waits for the thread.
    virtual ~SerialEndpoint();

    virtual void send(const std::string &bytes) = 0;
    // The trace line that tells the user where the line is: "serial-pty /dev/pts/7",
    // "serial-tcp 127.0.0.1:40123", "serial-file PATH"; empty for Trace.
    virtual std::string announcement() const = 0;
};

} // namespace nBoardSim
