#include "sim/machine/Core.h"

#include "sim/machine/MemoryMap.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace nBoardSim {

namespace {

constexpr std::uint32_t MODE_MASK = 0x1F;
constexpr std::uint32_t MODE_FIQ = 0x11;
constexpr std::uint32_t MODE_IRQ = 0x12;
constexpr std::uint32_t MODE_SVC = 0x13;
constexpr std::uint32_t CPSR_T = 0x20;
constexpr std::uint32_t CPSR_F = 0x40;
constexpr std::uint32_t CPSR_I = 0x80;

// Unicorn numbers its exceptions as QEMU does.
constexpr std::uint32_t EXCEPTION_SWI = 2;

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

void check(uc_err error, const char *what)
{
    if (error != UC_ERR_OK)
        throw std::runtime_error(std::string("the core could not be set up (") + what + "): " + uc_strerror(error));
}

} // namespace

Core::Core(std::uint8_t *sram, Bus &bus)
    : m_sram(sram), m_bus(bus), m_gpioRange{this, GPIO_BASE}, m_apbRange{this, APB_BASE}, m_ahbRange{this, AHB_BASE}
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &m_uc), "open");
    try {
        // The TI925T is an ARMv4T core, as close to an ARM7TDMI as Unicorn offers.
        check(uc_ctl_set_cpu_model(m_uc, UC_CPU_ARM_TI925T), "cpu model");
        check(uc_mem_map(m_uc, FLASH_BASE, FLASH_SIZE, UC_PROT_READ | UC_PROT_EXEC), "flash");
        check(uc_mem_map_ptr(m_uc, SRAM_BASE, SRAM_SIZE, UC_PROT_ALL, m_sram), "SRAM");
        check(uc_mmio_map(m_uc, GPIO_BASE, GPIO_RANGE_SIZE, &Core::onRead, &m_gpioRange, &Core::onWrite,
                          &m_gpioRange),
              "GPIO");
        check(uc_mmio_map(m_uc, APB_BASE, APB_SIZE, &Core::onRead, &m_apbRange, &Core::onWrite, &m_apbRange),
              "peripherals");
        check(uc_mmio_map(m_uc, AHB_BASE, AHB_SIZE, &Core::onRead, &m_ahbRange, &Core::onWrite, &m_ahbRange),
              "interrupt controller");
        uc_hook hook;
        check(uc_hook_add(m_uc, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                          reinterpret_cast<void *>(&Core::onUnmapped), this, 1, 0),
              "fault hook");
        check(uc_hook_add(m_uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(&Core::onInterrupt), this, 1, 0),
              "exception hook");
        check(uc_hook_add(m_uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Core::onBlock), this, 1, 0),
              "block hook");
    } catch (...) {
        uc_close(m_uc);
        throw;
    }
    reset();
}

Core::~Core()
{
    uc_close(m_uc);
}

void Core::loadImage(const FirmwareImage &image)
{
    forgetBlockStates();
    const std::vector<std::uint8_t> erased(FLASH_SIZE, 0);
    uc_mem_write(m_uc, FLASH_BASE, erased.data(), erased.size());
    for (const ImageSegment &segment : image.segments)
        uc_mem_write(m_uc, segment.address, segment.bytes.data(), segment.bytes.size());
    uc_ctl_remove_cache(m_uc, FLASH_BASE, FLASH_BASE + FLASH_SIZE);
    forgetTranslatedSram();
}

void Core::forgetBlockStates()
{
    for (BlockState &known : m_blockStates)
        known = BlockState();
}

void Core::reset()
{
    forgetBlockStates();
    // Every register cleared, banked ones included, by visiting each mode.
    const std::uint32_t zero = 0;
    for (const std::uint32_t mode : {0x10u, 0x11u, 0x12u, 0x13u, 0x17u, 0x1Bu}) {
        const std::uint32_t cpsr = mode | CPSR_I | CPSR_F;
        uc_reg_write(m_uc, UC_ARM_REG_CPSR, &cpsr);
        for (int reg = UC_ARM_REG_R0; reg <= UC_ARM_REG_R12; ++reg)
            uc_reg_write(m_uc, reg, &zero);
        uc_reg_write(m_uc, UC_ARM_REG_SP, &zero);
        uc_reg_write(m_uc, UC_ARM_REG_LR, &zero);
        if (mode != 0x10u)
            uc_reg_write(m_uc, UC_ARM_REG_SPSR, &zero);
    }
    const std::uint32_t cpsr = MODE_SVC | CPSR_I | CPSR_F;
    uc_reg_write(m_uc, UC_ARM_REG_CPSR, &cpsr);
    uc_reg_write(m_uc, UC_ARM_REG_PC, &zero);
}

Core::Run Core::run(std::uint64_t budget)
{
    Run result;
    const std::uint32_t state = cpsr();
    const std::uint64_t begin = pc() | ((state & CPSR_T) ? 1u : 0u);
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_running = true;
    }
    m_executed = 0;
    m_budget = budget == 0 ? 1 : budget;
    m_fault.clear();
    m_softwareInterrupt = false;
    const uc_err error = uc_emu_start(m_uc, begin, 0xFFFFFFFFull + 1, 0, 0);
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_running = false;
    }
    result.cycles = m_executed;
    if (m_softwareInterrupt) {
        // The hook left the core after the SWI; the exception returns there.
        enterException(MODE_SVC, 0x08, 0, false);
        return result;
    }
    if (error != UC_ERR_OK) {
        result.aborted = true;
        if (!m_fault.empty()) {
            result.fault = m_fault;
        } else if (error == UC_ERR_INSN_INVALID) {
            result.fault = "undefined instruction (pc " + hex(pc()) + ")";
        } else {
            result.fault = std::string(uc_strerror(error)) + " at pc " + hex(pc());
        }
    }
    return result;
}

void Core::requestStop()
{
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_running)
        uc_emu_stop(m_uc);
}

std::uint32_t Core::pc() const
{
    std::uint32_t value = 0;
    uc_reg_read(m_uc, UC_ARM_REG_PC, &value);
    return value;
}

std::uint32_t Core::cpsr() const
{
    std::uint32_t value = 0;
    uc_reg_read(m_uc, UC_ARM_REG_CPSR, &value);
    return value;
}

void Core::enterIrq()
{
    // The handler returns with "subs pc, lr, #4" to the instruction it interrupted.
    enterException(MODE_IRQ, 0x18, 4, false);
}

void Core::enterFiq()
{
    enterException(MODE_FIQ, 0x1C, 4, true);
}

void Core::enterException(std::uint32_t mode, std::uint32_t vector, std::uint32_t returnOffset, bool maskFiq)
{
    const std::uint32_t old = cpsr();
    const std::uint32_t returnAddress = pc() + returnOffset;
    std::uint32_t banked = (old & ~(MODE_MASK | CPSR_T)) | mode | CPSR_I | (maskFiq ? CPSR_F : 0);
    uc_reg_write(m_uc, UC_ARM_REG_CPSR, &banked);
    uc_reg_write(m_uc, UC_ARM_REG_SPSR, &old);
    uc_reg_write(m_uc, UC_ARM_REG_LR, &returnAddress);
    uc_reg_write(m_uc, UC_ARM_REG_PC, &vector);
}

std::shared_ptr<uc_context> Core::saveRegisters() const
{
    uc_context *context = nullptr;
    if (uc_context_alloc(m_uc, &context) != UC_ERR_OK)
        throw std::runtime_error("the core's registers could not be saved");
    std::shared_ptr<uc_context> saved(context, [](uc_context *c) { uc_context_free(c); });
    uc_context_save(m_uc, context);
    return saved;
}

void Core::restoreRegisters(const std::shared_ptr<uc_context> &registers)
{
    if (registers)
        uc_context_restore(m_uc, registers.get());
    forgetBlockStates();
}

void Core::forgetTranslatedSram()
{
    uc_ctl_remove_cache(m_uc, SRAM_BASE, SRAM_BASE + SRAM_SIZE);
    forgetBlockStates();
}

bool Core::onUnmapped(uc_struct *uc, int type, std::uint64_t address, int, std::int64_t, void *self)
{
    Core *core = static_cast<Core *>(self);
    std::uint32_t pc = 0;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    const char *what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        what = "read of unmapped address";
        break;
    case UC_MEM_WRITE_UNMAPPED:
        what = "write to unmapped address";
        break;
    case UC_MEM_FETCH_UNMAPPED:
        what = "instruction fetch from unmapped address";
        break;
    case UC_MEM_WRITE_PROT:
        what = "write to read-only flash at";
        break;
    case UC_MEM_FETCH_PROT:
        what = "instruction fetch from registers at";
        break;
    default:
        what = "access to";
        break;
    }
    core->m_fault = std::string(what) + " " + hex(address) + " (pc " + hex(pc) + ")";
    return false;
}

void Core::onInterrupt(uc_struct *uc, std::uint32_t number, void *self)
{
    Core *core = static_cast<Core *>(self);
    if (number == EXCEPTION_SWI) {
        core->m_softwareInterrupt = true;
    } else {
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        core->m_fault = "exception " + std::to_string(number) + " (pc " + hex(pc) + ")";
    }
    uc_emu_stop(uc);
}

void Core::onBlock(uc_struct *uc, std::uint64_t address, std::uint32_t size, void *self)
{
    Core *core = static_cast<Core *>(self);
    // ARMv4T has no 32-bit Thumb instructions: a Thumb block is size/2 instructions, ARM size/4.
    // Reading the CPSR for every block would cost more than running it, so the state of the code
    // at each block's address is remembered: code at one address runs in one state.
    BlockState &known = core->m_blockStates[(address >> 1) % BLOCK_STATES];
    const std::uint32_t tag = static_cast<std::uint32_t>(address) | 1u;
    if (known.tag != tag) {
        std::uint32_t state = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &state);
        known = {tag, (state & CPSR_T) != 0};
    }
    core->m_executed += known.thumb ? size / 2 : size / 4;
    if (core->m_executed >= core->m_budget)
        uc_emu_stop(uc);
}

std::uint64_t Core::onRead(uc_struct *, std::uint64_t offset, unsigned size, void *range)
{
    const auto *r = static_cast<const CoreRange *>(range);
    return r->core->m_bus.busRead(r->base + static_cast<std::uint32_t>(offset), size);
}

void Core::onWrite(uc_struct *, std::uint64_t offset, unsigned size, std::uint64_t value, void *range)
{
    const auto *r = static_cast<const CoreRange *>(range);
    r->core->m_bus.busWrite(r->base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

} // namespace nBoardSim
