#pragma once

#include "sim/machine/FirmwareImage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
    // Ends the current run soon; any thread. A request outside a run is forgotten.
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

private:
    static bool onUnmapped(uc_struct *uc, int type, std::uint64_t address, int size, std::int64_t value,
                           void *self);
    static void onInterrupt(uc_struct *uc, std::uint32_t number, void *self);
    static void onBlock(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self);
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

    uc_struct *m_uc = nullptr;
    std::uint8_t *m_sram;
    Bus &m_bus;
    CoreRange m_gpioRange, m_apbRange, m_ahbRange; // Unicorn keeps pointers to them
    std::mutex m_stopMutex;        // guards m_running against a stop from another thread
    bool m_running = false;
    std::uint64_t m_executed = 0;  // in the current run
    std::uint64_t m_budget = 0;
    std::string m_fault;           // what an unmapped access or an exception left for run()
    bool m_softwareInterrupt = false;
    std::array<BlockState, BLOCK_STATES> m_blockStates{};
};

} // namespace nBoardSim
