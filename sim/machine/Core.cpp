// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/Core.h"

#include "sim/machine/MemoryMap.h"

#include <unicorn/unicorn.h>

#include <algorithm>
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
constexpr std::uint32_t EXCEPTION_UNDEFINED = 1;
constexpr std::uint32_t EXCEPTION_SWI = 2;
// A run that only a stop ends (a step).
constexpr std::uint64_t NO_BUDGET = ~std::uint64_t(0);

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
    if (m_stepHook != 0) {
        uc_hook_del(m_uc, m_stepHook);
        m_stepHook = 0;
        forgetTranslatedCode();
    }
    return execute(budget == 0 ? 1 : budget);
}

Core::Run Core::step()
{
    // A hook on every instruction ends the run before the second. It stays for the steps that
    // follow (gdb steps through a line one instruction at a time) and goes with the next run.
    // Unicorn's own instruction count would do the same but throws every translated block away
    // each time it goes, which costs far more than translating the few blocks a step touches.
    if (m_stepHook == 0) {
        uc_hook hook = 0;
        if (uc_hook_add(m_uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::onStep), this, 1, 0) != UC_ERR_OK) {
            Run refused;
            refused.aborted = true;
            refused.fault = "the core cannot step";
            return refused;
        }
        m_stepHook = hook;
        forgetTranslatedCode();
    }
    m_stepping = true;
    m_stepInstructions = 0;
    Run result = execute(NO_BUDGET);
    m_stepping = false;
    // The block hook counted the whole block; one instruction ran, unless a watched access or an
    // abort kept it from completing.
    if (!result.aborted && result.stop == Run::Stop::None)
        result.cycles = 1;
    else
        result.cycles = 0;
    return result;
}

void Core::onStep(uc_struct *uc, std::uint64_t, std::uint32_t, void *self)
{
    Core *core = static_cast<Core *>(self);
    if (core->m_stepping && ++core->m_stepInstructions > 1)
        uc_emu_stop(uc);
}

Core::Run Core::execute(std::uint64_t budget)
{
    Run result;
    const std::uint32_t state = cpsr();
    const std::uint64_t begin = pc() | ((state & CPSR_T) ? 1u : 0u);
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_running = true;
        m_stopWanted = false;
    }
    m_executed = 0;
    m_budget = budget;
    m_fault.clear();
    m_softwareInterrupt = false;
    m_undefined = false;
    m_stop = Run::Stop::None;
    const uc_err error = uc_emu_start(m_uc, begin, 0xFFFFFFFFull + 1, 0, 0);
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_running = false;
    }
    result.cycles = m_executed;
    result.stop = m_stop;
    result.watchAddress = m_watchAddress;
    result.watchKind = m_watchKind;
    if (m_softwareInterrupt) {
        // The hook left the core after the SWI; the exception returns there.
        enterException(MODE_SVC, 0x08, 0, false);
        return result;
    }
    if (error != UC_ERR_OK) {
        result.aborted = true;
        result.undefined = m_undefined || error == UC_ERR_INSN_INVALID;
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
    // Not uc_emu_stop here: a stop that lands while an instruction reads a register makes Unicorn
    // run that instruction again, so the firmware would lose the value the first read returned
    // (and the peripheral would count two reads). The block hook stops the run between blocks.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    if (m_running)
        m_stopWanted = true;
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
        core->m_undefined = number == EXCEPTION_UNDEFINED;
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
    // A stop here comes before the block runs, so the budget is looked at before it is counted.
    if (core->m_executed >= core->m_budget || core->m_stopWanted.exchange(false)) {
        uc_emu_stop(uc);
        return;
    }
    BlockState &known = core->m_blockStates[(address >> 1) % BLOCK_STATES];
    const std::uint32_t tag = static_cast<std::uint32_t>(address) | 1u;
    if (known.tag != tag) {
        std::uint32_t state = 0;
        uc_reg_read(uc, UC_ARM_REG_CPSR, &state);
        known = {tag, (state & CPSR_T) != 0};
    }
    core->m_blockAddress = static_cast<std::uint32_t>(address);
    core->m_blockThumb = known.thumb;
    core->m_blockInstructions = known.thumb ? size / 2 : size / 4;
    core->m_executed += core->m_blockInstructions;
}

void Core::stopInBlock(std::uint32_t pc)
{
    const std::uint32_t ran = (pc - m_blockAddress) / (m_blockThumb ? 2 : 4);
    if (pc >= m_blockAddress && ran < m_blockInstructions && m_executed >= m_blockInstructions - ran)
        m_executed -= m_blockInstructions - ran;
    uc_emu_stop(m_uc);
}

void Core::onBreakpoint(uc_struct *, std::uint64_t address, std::uint32_t, void *self)
{
    Core *core = static_cast<Core *>(self);
    // Unicorn calls a code hook before the instruction, and a stop from it keeps the instruction
    // from running. A step is one instruction whatever it meets.
    if (core->m_stepping || core->m_stop != Run::Stop::None)
        return;
    core->m_stop = Run::Stop::Breakpoint;
    core->stopInBlock(static_cast<std::uint32_t>(address));
}

void Core::onWatch(uc_struct *uc, int type, std::uint64_t address, int size, std::int64_t, void *self)
{
    Core *core = static_cast<Core *>(self);
    if (core->m_stop != Run::Stop::None)
        return;
    const bool write = type == UC_MEM_WRITE;
    const std::uint64_t end = address + static_cast<std::uint64_t>(size > 0 ? size : 1);
    for (const Watch &watch : core->m_watches) {
        const bool kindMatches = watch.kind == WatchKind::Access || (watch.kind == WatchKind::Write) == write;
        if (!kindMatches || end <= watch.address || address >= std::uint64_t(watch.address) + watch.length)
            continue;
        // The trace hook keeps the pc exact; a stop from a memory hook ends the run after the
        // access but before the instruction has written its registers, so the instruction runs
        // again in full when the core goes on.
        std::uint32_t pc = 0;
        uc_reg_read(uc, UC_ARM_REG_PC, &pc);
        core->m_stop = Run::Stop::Watchpoint;
        core->m_watchAddress = std::max(static_cast<std::uint32_t>(address), watch.address);
        core->m_watchKind = watch.kind == WatchKind::Access ? WatchKind::Access : (write ? WatchKind::Write : WatchKind::Read);
        core->stopInBlock(pc);
        return;
    }
}

void Core::onTrace(uc_struct *, std::uint64_t, std::uint32_t, void *)
{
    // Nothing: its being there makes Unicorn keep the pc exact at every instruction and look for a
    // stop request after each.
}

void Core::forgetTranslatedCode()
{
    uc_ctl_remove_cache(m_uc, FLASH_BASE, FLASH_BASE + FLASH_SIZE);
    uc_ctl_remove_cache(m_uc, SRAM_BASE, SRAM_BASE + SRAM_SIZE);
}

bool Core::addBreakpoint(std::uint32_t address)
{
    if (m_breakpoints.count(address))
        return true;
    if (m_breakpoints.size() >= MAX_BREAKPOINTS)
        return false;
    uc_hook hook = 0;
    if (uc_hook_add(m_uc, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::onBreakpoint), this, address,
                    address) != UC_ERR_OK)
        return false;
    m_breakpoints[address] = hook;
    // Blocks already translated call no hook there; the one holding the address is made again.
    uc_ctl_remove_cache(m_uc, address, std::uint64_t(address) + 1);
    return true;
}

void Core::removeBreakpoint(std::uint32_t address)
{
    const auto found = m_breakpoints.find(address);
    if (found == m_breakpoints.end())
        return;
    uc_hook_del(m_uc, found->second);
    m_breakpoints.erase(found);
    // Without the hook's call in it, the block runs at full speed again.
    uc_ctl_remove_cache(m_uc, address, std::uint64_t(address) + 1);
}

bool Core::addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    const auto inside = [&](std::uint32_t base, std::uint32_t size) {
        return address >= base && length <= size && address - base <= size - length;
    };
    if (length == 0 || length > MAX_WATCH_LENGTH || !(inside(FLASH_BASE, FLASH_SIZE) || inside(SRAM_BASE, SRAM_SIZE)))
        return false;
    for (const Watch &watch : m_watches) {
        if (watch.address == address && watch.length == length && watch.kind == kind)
            return true;
    }
    if (m_watches.size() >= MAX_WATCHPOINTS)
        return false;
    // Unicorn matches a memory hook by the access's first byte: a word access that starts up to
    // three bytes below the range still reaches it, and onWatch checks the overlap.
    const std::uint64_t first = address >= 3 ? address - 3 : 0;
    const std::uint64_t last = std::uint64_t(address) + length - 1;
    Watch watch{address, length, kind, 0, 0};
    const auto hookOn = [&](int type, std::size_t &hook) {
        uc_hook added = 0;
        if (uc_hook_add(m_uc, &added, type, reinterpret_cast<void *>(&Core::onWatch), this, first, last) != UC_ERR_OK)
            return false;
        hook = added;
        return true;
    };
    bool ok = true;
    if (kind != WatchKind::Write)
        ok = hookOn(UC_HOOK_MEM_READ, watch.read);
    if (ok && kind != WatchKind::Read)
        ok = hookOn(UC_HOOK_MEM_WRITE, watch.write);
    if (ok && m_traceHook == 0) {
        uc_hook trace = 0;
        ok = uc_hook_add(m_uc, &trace, UC_HOOK_CODE, reinterpret_cast<void *>(&Core::onTrace), this, 1, 0) == UC_ERR_OK;
        if (ok) {
            m_traceHook = trace;
            forgetTranslatedCode();
        }
    }
    if (!ok) {
        if (watch.read)
            uc_hook_del(m_uc, watch.read);
        if (watch.write)
            uc_hook_del(m_uc, watch.write);
        return false;
    }
    m_watches.push_back(watch);
    return true;
}

void Core::removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind)
{
    for (auto it = m_watches.begin(); it != m_watches.end(); ++it) {
        if (it->address != address || it->length != length || it->kind != kind)
            continue;
        if (it->read)
            uc_hook_del(m_uc, it->read);
        if (it->write)
            uc_hook_del(m_uc, it->write);
        m_watches.erase(it);
        break;
    }
    if (m_watches.empty() && m_traceHook != 0) {
        uc_hook_del(m_uc, m_traceHook);
        m_traceHook = 0;
        forgetTranslatedCode();
    }
}

void Core::clearDebugPoints()
{
    while (!m_breakpoints.empty())
        removeBreakpoint(m_breakpoints.begin()->first);
    while (!m_watches.empty()) {
        const Watch watch = m_watches.front();
        removeWatchpoint(watch.address, watch.length, watch.kind);
    }
}

namespace {

// Unicorn's register for gdb's register number: r0-r12, sp, lr, pc and cpsr. The old FPA
// registers gdb also knows have none (NO_REGISTER); any other number is not a register (-1).
constexpr int NO_REGISTER = -2;

int unicornRegister(unsigned number)
{
    if (number <= 12)
        return UC_ARM_REG_R0 + static_cast<int>(number);
    if (number == DEBUG_REG_SP)
        return UC_ARM_REG_SP;
    if (number == 14)
        return UC_ARM_REG_LR;
    if (number == DEBUG_REG_PC)
        return UC_ARM_REG_PC;
    if (number == DEBUG_REG_CPSR)
        return UC_ARM_REG_CPSR;
    if (number >= DEBUG_REG_FIRST_FPA && number <= DEBUG_REG_FPS)
        return NO_REGISTER;
    return -1;
}

} // namespace

bool Core::readRegister(unsigned number, std::uint32_t &value) const
{
    const int reg = unicornRegister(number);
    value = 0;
    if (reg == NO_REGISTER)
        return true;
    return reg >= 0 && uc_reg_read(m_uc, reg, &value) == UC_ERR_OK;
}

bool Core::writeRegister(unsigned number, std::uint32_t value)
{
    const int reg = unicornRegister(number);
    if (reg == NO_REGISTER)
        return true;
    if (reg < 0)
        return false;
    // Unicorn takes bit 0 of a pc it is given as the Thumb state; the state is the CPSR's.
    if (number == DEBUG_REG_PC)
        value = (value & ~1u) | ((cpsr() & CPSR_T) ? 1u : 0u);
    const bool ok = uc_reg_write(m_uc, reg, &value) == UC_ERR_OK;
    if (number == DEBUG_REG_PC || number == DEBUG_REG_CPSR)
        forgetBlockStates();
    return ok;
}

namespace {

bool within(std::uint32_t address, std::size_t size, std::uint32_t base, std::uint32_t length)
{
    return address >= base && size <= length && address - base <= length - size;
}

} // namespace

bool Core::readMemory(std::uint32_t address, std::uint8_t *bytes, std::size_t size) const
{
    if (!within(address, size, FLASH_BASE, FLASH_SIZE) && !within(address, size, SRAM_BASE, SRAM_SIZE))
        return false;
    return uc_mem_read(m_uc, address, bytes, size) == UC_ERR_OK;
}

bool Core::writeSram(std::uint32_t address, const std::uint8_t *bytes, std::size_t size)
{
    if (!within(address, size, SRAM_BASE, SRAM_SIZE))
        return false;
    std::memcpy(m_sram + (address - SRAM_BASE), bytes, size);
    // Code the firmware runs from SRAM is translated again.
    if (size > 0)
        uc_ctl_remove_cache(m_uc, address, std::uint64_t(address) + size);
    return true;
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
