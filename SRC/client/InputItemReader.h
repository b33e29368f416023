// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bridge's standard input as a sequence of items "PORT:$HEX", read in bounded chunks.
//
// Input is split into lines at LF and each line into tokens at blanks, tabs and CRs, so several
// items on one line are taken in order, as the panel's "%d:$%x" pattern would take them. A token
// that is not exactly an item is rejected with a report; a line longer than MAX_LINE_LENGTH
// bytes is rejected once and skipped up to its end without being held, so no input can make the
// bridge grow. Not thread-safe: one reader per input, used by one thread.

#include "SRC/client/PortLines.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pinrelay {

constexpr std::size_t MAX_LINE_LENGTH = 4096;

struct InputEvent
{
    enum class Kind
    {
        Item,     // `item` holds a well-formed item
        Rejected, // `report` says what was ignored and why (one line, no line end)
        Pending,  // only from next(false): nothing more without waiting for input
        End       // end of input (or a read error): nothing more will come
    };
    Kind kind = Kind::End;
    PortInput item;
    std::string report;
};

class InputItemReader
{
public:
    // Reads from the file descriptor, which stays open and owned by the caller.
    explicit InputItemReader(int fd);
    InputItemReader(const InputItemReader &) = delete;
    InputItemReader &operator=(const InputItemReader &) = delete;

    // The next item or rejected token of a complete line, or the end of input. With mayWait it
    // blocks until one comes; without, it gives Pending rather than read. A last line without a
    // line end counts once the input ends.
    InputEvent next(bool mayWait = true);

private:
    // Fills m_line with the next complete line; false at the end of input. An overlong line gives
    // a report in `overlong` and an empty line, and so does the end of its skipped rest.
    bool nextLine(std::string &overlong);
    // True when nextLine can return without reading.
    bool lineAvailable() const;
    // Reads one chunk; false at the end of input.
    bool fill();

    int m_fd;
    std::vector<char> m_chunk;
    std::size_t m_chunkStart = 0;
    std::size_t m_chunkEnd = 0;
    bool m_ended = false;
    bool m_skipping = false; // inside an overlong line that was reported already

    std::string m_line;      // the line whose tokens are being handed out
    std::size_t m_token = 0; // where the next token of m_line is looked for
};

} // namespace pinrelay
