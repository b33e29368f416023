// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bridge's line loop: input items are echoed on standard output and handed on to be posted,
// bad ones reported on standard error, until the terminator value or the end of input.

#include "SRC/client/InputItemReader.h"

#include <functional>

namespace pinrelay {

enum class InputEnd
{
    Terminator, // an item with the value 0x9999 came: echoed, not posted
    EndOfInput
};

// Items that have already arrived together are echoed with one write before their posts, so a
// burst of input costs one write and one wake-up of the panel instead of one per item; echoes,
// posts and reports keep their order among each other. `post` is called on this thread for every
// item of ports 0 to 4, after its echo was written; items of other ports are echoed only.
InputEnd relayInput(InputItemReader &reader, const std::function<void(const PortInput &)> &post);

} // namespace pinrelay
