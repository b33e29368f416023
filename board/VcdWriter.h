// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records the board's ports as a Value Change Dump (VCD) that GTKWave and PulseView open.
//
//   board::VcdWriter trace;
//   if (!trace.open("run.vcd", &error)) ...            // header written at once, time 0 = now
//   trace.record(2, board::Direction::Out, 0xffffffc0); // each port line as it arrives
//   trace.recordLine("IN:0:$ffffff2f");                 // or the bridge's line as it stands
//   trace.close();
//
// Signals, all in scope "board": one 32-bit vector per port and direction, fgpio0_out ...
// fgpio4_out and fgpio0_in ... fgpio4_in, and what the board makes of them: led (1 = lit),
// digit_left[7:0] and digit_right[7:0] (lit segments, bit 0 top ... bit 7 point), tact1 ... tact4
// (1 = pressed) and dip[7:0] (1 = on, DIP 1 in bit 7 as on the port). Every signal is x until its
// port's first line. Time is in microseconds of the monotonic clock since open(); a signal is
// written only when its value changes.
//
// The file is valid VCD at every moment: the header goes out first, and changes are written in
// whole lines, at the latest a second after they were recorded (a thread of the writer flushes),
// so a recording that is killed keeps everything up to its last second.
//
// Thread-safe: record() may be called from any thread. A write error (full disk) stops the
// recording; error() says why and close() returns false.

#include "board/PortEvent.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace board {

class VcdWriter
{
public:
    using Clock = std::chrono::steady_clock;

    VcdWriter() = default;
    ~VcdWriter();
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;

    // Creates or truncates path and writes the header; `start` is time 0. False (with the reason
    // in *error when given) when the file cannot be written or a recording is already open.
    bool open(const std::string &path, std::string *error = nullptr, Clock::time_point start = Clock::now());
    bool isOpen() const;

    // One port value seen at `at`; ports outside 0..4 are ignored. Nothing happens when closed.
    void record(int port, Direction direction, std::uint32_t value, Clock::time_point at = Clock::now());
    // A line of the bridge; true when it was a port line and was recorded.
    bool recordLine(std::string_view line, Clock::time_point at = Clock::now());

    // Writes what is left and closes the file; false when any write failed. Idempotent.
    bool close();
    // The first write error, empty when none.
    std::string error() const;

private:
    enum Signal : std::size_t {
        PORT_OUT = 0, // + port
        PORT_IN = 5,  // + port
        LED = 10,
        DIGIT_LEFT,
        DIGIT_RIGHT,
        TACT1,
        DIP = TACT1 + 4,
        SIGNAL_COUNT
    };

    void change(std::size_t signal, std::uint32_t value);
    void writeBufferLocked();
    void flusherLoop();

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;    // the flusher: a period passed, the buffer is full, or closing
    std::condition_variable m_written; // recorders held at the ceiling: the flusher took the buffer
    std::thread m_flusher;
    int m_fd = -1;
    bool m_stopping = false;
    std::string m_error;
    Clock::time_point m_start;
    std::optional<std::uint64_t> m_lastTime; // last "#time" written
    std::string m_buffer;                    // whole lines not yet written
    Clock::time_point m_bufferSince;         // when the oldest buffered change was recorded
    std::array<std::optional<std::uint32_t>, SIGNAL_COUNT> m_values{};
};

} // namespace board
