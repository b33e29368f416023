// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/StandardOutput.h"

#include <cstdio>
#include <mutex>

namespace pinrelay {

namespace {

std::mutex g_mutex;     // one writer at a time, so that the check below and the write are one step
bool g_lineOpen = false; // the last text written did not end its line

} // namespace

void writeLines(const std::string &lines)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_lineOpen)
        std::fputc('\n', stdout);
    std::fputs(lines.c_str(), stdout);
    std::fflush(stdout);
    g_lineOpen = !lines.empty() && lines.back() != '\n';
}

void writeOpenText(const std::string &text)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    if (!text.empty())
        g_lineOpen = text.back() != '\n';
}

} // namespace pinrelay
