// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace nBoardSim {

// The simulation's event trace: one line per event, written whole and flushed at once, so a
// script reading the pipe sees every event as it happens. Any thread may write.
class Trace
{
public:
    explicit Trace(std::FILE *out = stdout, std::FILE *err = stderr);
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    // Writes `text` and a line end on the trace stream.
    void line(const std::string &text);
    // Writes "WARNING: " and `text` on the error stream, for people rather than scripts.
    void warning(const std::string &text);
    // Writes "ERROR: " and `text` on the error stream.
    void error(const std::string &text);

private:
    std::mutex m_mutex; // keeps lines whole and in the order they were written
    std::FILE *m_out;
    std::FILE *m_err;
};

} // namespace nBoardSim
