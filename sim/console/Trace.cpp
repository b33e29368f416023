// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/console/Trace.h"

namespace nBoardSim {

// Writes trace lines to one stream and warnings and errors to the other, each call building its
// whole text first, then writing and flushing it under one shared mutex.
Trace::Trace(std::FILE *out, std::FILE *err) : m_out(out), m_err(err) {}

void Trace::line(const std::string &text)
{
    std::string whole = text;
    whole += '\n';
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(whole.data(), 1, whole.size(), m_out);
    std::fflush(m_out);
}

void Trace::warning(const std::string &text)
{
    std::string whole = "WARNING: " + text + "\n";
    // The same mutex as line() takes, so messages stay whole even if both streams are one.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(whole.data(), 1, whole.size(), m_err);
    std::fflush(m_err);
}

void Trace::error(const std::string &text)
{
    std::string whole = "ERROR: " + text + "\n";
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fwrite(whole.data(), 1, whole.size(), m_err);
    std::fflush(m_err);
}

} // namespace nBoardSim
