// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/machine/Debugger.h"
#include "sim/machine/FirmwareImage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct uc_struct;
struct uc_context;

namespace nBoardSim {

// The ARMv4T core on Unicorn with the board's memory: flash (read and execute only), SRAM (the
// caller's memory, shared with clients) and two ranges of registers answered by `Bus`. One thread
// runs it; requestStop() may come from any thread.
class Core
{
public:
    // What answers the register ranges; called on the thread that runs the core.
    class Bus
    {
    public:
        virtual ~Bus() = default;
        virtual std::uint32_t busRead(std::uint32_t address, unsigned size) = 0;
        virtual void busWrite(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
    };

    struct Run
    {
        std::uint64_t cycles = 0; // instructions executed, one cycle each
        bool aborted = false;     // the core cannot go on; `fault` says why
        std::string fault;
        bool undefined = false;   // aborted on an undefined instruction
        // A breakpoint or watchpoint ended the run before the instruction at pc() ran (a watched
        // access may have reached memory; running the instruction again makes it once more).
        enum class Stop
        {
            None,
            Breakpoint,
            Watchpoint
        } stop = Stop::None;
        std::uint32_t watchAddress = 0;
        WatchKind watchKind = WatchKind::Write;
    };

    // Throws std::runtime_error when Unicorn cannot set the board up.
    Core(std::uint8_t *sram, Bus &bus);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Flash cleared and written with the image's flash segments, its SRAM segments written.
    void loadImage(const FirmwareImage &image);
    // Power-on registers: supervisor mode, IRQ and FIQ masked, ARM state, at address 0.
    void reset();
    // Runs about `budget` instructions (whole blocks), less when stopped.
    Run run(std::uint64_t budget);
    // Ends the current run at the next block's start; any thread. A request outside a run is
    // forgotten.
    void requestStop();

    std::uint32_t pc() const;
    std::uint32_t cpsr() const;
    bool irqMasked() const { return (cpsr() & 0x80) != 0; }
    bool fiqMasked() const { return (cpsr() & 0x40) != 0; }
    // Takes the exception as the hardware does: banked mode, SPSR, return address, vector.
    void enterIrq();
    void enterFiq();

    // Every register of every mode.
    std::shared_ptr<uc_context> saveRegisters() const;
    void restoreRegisters(const std::shared_ptr<uc_context> &registers);
    // Code in SRAM may have changed under the core (a restore, a client's write).
    void forgetTranslatedSram();

    // Debugging, between runs. A breakpoint is a code hook on its one address, so code without
    // breakpoints runs as fast as ever and flash keeps the image as loaded. False when the
    // bound is reached.
    bool addBreakpoint(std::uint32_t address);
    void removeBreakpoint(std::uint32_t address);
    // A watchpoint is a memory hook on its range; while any is set, every instruction is traced
    // so that the core stops at the instruction that makes the access. Flash and SRAM only: an
    // access to a register has effects that running the instruction again would repeat.
    bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
    void clearDebugPoints();
    // One instruction, without looking at interrupts; a breakpoint does not stop it.
    Run step();
    // By gdb's number (Debugger.h); false for a number the core does not have.
    bool readRegister(unsigned number, std::uint32_t &value) const;
    bool writeRegister(unsigned number, std::uint32_t value);
    // Flash and SRAM as the core sees them; false for any other address.
    bool readMemory(std::uint32_t address, std::uint8_t *bytes, std::size_t size) const;
    // SRAM only: flash stays as the image left it, as it does for the firmware.
    bool writeSram(std::uint32_t address, const std::uint8_t *bytes, std::size_t size);

private:
    static bool onUnmapped(uc_struct *uc, int type, std::uint64_t address, int size, std::int64_t value,
                           void *self);
    static void onInterrupt(uc_struct *uc, std::uint32_t number, void *self);
    static void onBlock(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void onBreakpoint(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void onWatch(uc_struct *uc, int type, std::uint64_t address, int size, std::int64_t value, void *self);
    static void onTrace(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static void onStep(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
    static std::uint64_t onRead(uc_struct *uc, std::uint64_t offset, unsigned size, void *self);
    static void onWrite(uc_struct *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *self);
    // A register range and where it lies, so its callbacks can give the bus whole addresses.
    struct CoreRange
    {
        Core *core;
        std::uint32_t base;
    };

    // Whether the code at a block's address runs in Thumb state, by address.
    struct BlockState
    {
        std::uint32_t tag = 0; // the address with bit 0 set; 0 for none
        bool thumb = false;
    };
    static constexpr std::size_t BLOCK_STATES = 4096;
    void forgetBlockStates();

    void enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t returnOffset, bool maskFiq);
    Run execute(std::uint64_t budget);
    // A debug point stops the run at `pc`, inside the block the block hook already counted.
    void stopInBlock(std::uint32_t pc);
    // Every translated block of flash and SRAM goes, so hooks added or removed reach all code.
    void forgetTranslatedCode();

    struct Watch
    {
        std::uint32_t address;
        std::uint32_t length;
        WatchKind kind;
        std::size_t read;  // Unicorn's hook handles (uc_hook)
        std::size_t write;
    };

    uc_struct *m_uc = nullptr;
    std::uint8_t *m_sram;
    Bus &m_bus;
    CoreRange m_gpioRange, m_apbRange, m_ahbRange; // Unicorn keeps pointers to them
    std::mutex m_stopMutex;        // guards m_running against a stop from another thread
    bool m_running = false;
    std::atomic<bool> m_stopWanted{false}; // taken by the block hook, so a stop falls between blocks
    std::uint64_t m_executed = 0;  // in the current run
    std::uint64_t m_budget = 0;
    std::string m_fault;           // what an unmapped access or an exception left for run()
    bool m_softwareInterrupt = false;
    std::array<BlockState, BLOCK_STATES> m_blockStates{};
    bool m_undefined = false;

    // The block being run, as the block hook counted it.
    std::uint32_t m_blockAddress = 0;
    std::uint64_t m_blockInstructions = 0;
    bool m_blockThumb = false;

    std::map<std::uint32_t, std::size_t> m_breakpoints; // address to its hook
    std::vector<Watch> m_watches;
    std::size_t m_traceHook = 0; // while watchpoints exist
    bool m_stepping = false;
    std::size_t m_stepHook = 0; // from a step until the next run
    unsigned m_stepInstructions = 0;
    Run::Stop m_stop = Run::Stop::None;
    std::uint32_t m_watchAddress = 0;
    WatchKind m_watchKind = WatchKind::Write;
};

} // namespace nBoardSim
