// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace nBoardSim {

// Error codes that the simulation's objects report with their replies; 0 is success.
enum ErrorCode : std::uint32_t
{
    ERR_NONE = 0,
    ERR_UNKNOWN_NAME = 1,      // no property, mailbox, shared memory, subscription, timer or processor of that name
    ERR_ALREADY_EXISTS = 2,    // a mailbox, processor or subscription of that name exists
    ERR_BAD_REFERENCE = 3,     // a SIOR that is malformed or names an object of another interface
    ERR_MALFORMED_MESSAGE = 4, // a raw form that does not decode cleanly
    ERR_TYPE_MISMATCH = 5,     // a property read as another type than its own
    ERR_REFUSED = 6,           // the console refused the mailbox
    ERR_INVALID_ARGUMENT = 7,  // e.g. a periodic timer with period 0
    ERR_NOT_ALLOWED = 8,       // e.g. destroying one of the board's own input mailboxes
    ERR_NOT_A_PORT_MESSAGE = 9 // an input mailbox takes {u32 byte count, u32 value...}
};

} // namespace nBoardSim
