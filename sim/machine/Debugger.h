// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a debugger sees of the machine: why the core stopped, what it is told on the machine's
// thread, and gdb's numbering of the core's registers. The operations themselves are the
// machine's (Machine.h, "Debugging"); Debugger.cpp has them.

#include <cstddef>
#include <cstdint>

namespace nBoardSim {

enum class WatchKind
{
    Write,
    Read,
    Access
};

// Why the core stands still for the debugger.
struct DebugStop
{
    enum class Reason
    {
        Halted,     // asked to stop (attach, Ctrl-C)
        Breakpoint, // about to run the instruction at a breakpoint
        Watchpoint, // about to make an access to a watched range; it has not taken effect
        Step,       // one instruction done
        Fault       // the core stopped on an abort
    } reason = Reason::Halted;
    std::uint32_t pc = 0;
    std::uint32_t dataAddress = 0; // Watchpoint: the watched address the access reached
    WatchKind watch = WatchKind::Write;
    bool undefinedInstruction = false; // Fault: an undefined instruction rather than a bad access
};

// The debugger's side of the machine.
class DebugEvents
{
public:
    virtual ~DebugEvents() = default;
    // The core stopped, once per stop; on the machine's thread (or the caller's, for a machine
    // that no thread runs). Keep it short and do not call the machine from here.
    virtual void stopped(const DebugStop &stop) = 0;
};

// gdb's numbers for the ARM core: r0-r12, sp, lr, pc as 0-15, the CPSR as 25. In gdb's classic
// layout 16-23 are the FPA registers f0-f7 and 24 their status; this core has none, so they
// read as 0 and take no writes.
constexpr unsigned DEBUG_REG_SP = 13;
constexpr unsigned DEBUG_REG_PC = 15;
constexpr unsigned DEBUG_REG_FIRST_FPA = 16;
constexpr unsigned DEBUG_REG_FPS = 24;
constexpr unsigned DEBUG_REG_CPSR = 25;

// What the core keeps at most, so a client cannot make it grow without bound.
constexpr std::size_t MAX_BREAKPOINTS = 64;
constexpr std::size_t MAX_WATCHPOINTS = 4;
// The longest watched range: a variable or a small struct, not an array's worth of pages.
constexpr std::uint32_t MAX_WATCH_LENGTH = 64;

} // namespace nBoardSim
