// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/FirmwareImage.h"

#include "sim/machine/MemoryMap.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace nBoardSim {

namespace {

// The ELF structures are copied from the file as they are, which is right only on a
// little-endian host (the image itself must be little-endian, and that is checked).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the ELF reader assumes a little-endian host");

// Offsets and sizes from the file are at most 32 bits; their sums are taken in 64 bits, where
// they cannot wrap.
struct Region
{
    const char *name;
    std::uint64_t base;
    std::uint64_t size;
};
constexpr Region FLASH{"flash", FLASH_BASE, FLASH_SIZE};
constexpr Region SRAM{"SRAM", SRAM_BASE, SRAM_SIZE};

bool inside(const Region &region, std::uint64_t address, std::uint64_t size)
{
    return address >= region.base && address + size <= region.base + region.size;
}

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
    return text;
}

std::string rangeText(const Region &region)
{
    return std::string(region.name) + " (" + hex(region.base) + " to " + hex(region.base + region.size - 1) + ")";
}

ImageLoad refuse(const std::string &path, const std::string &what)
{
    ImageLoad load;
    load.error = path + ": " + what;
    return load;
}

// The image file, open for reading and closed on every path.
class ImageFile
{
public:
    ImageFile() = default;
    ~ImageFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ImageFile(const ImageFile &) = delete;
    ImageFile &operator=(const ImageFile &) = delete;

    // Empty when the file is open, else why it cannot be used.
    std::string open(const std::string &path)
    {
        // O_NONBLOCK: a FIFO given as the image must not hang us in open(); it is refused below.
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0)
            return std::strerror(errno);
        struct stat status;
        if (::fstat(m_fd, &status) != 0)
            return std::strerror(errno);
        if (S_ISDIR(status.st_mode))
            return "is a directory, not an image file";
        // Only a regular file has a size we can trust to bound what we read.
        if (!S_ISREG(status.st_mode))
            return "not a regular file";
        m_size = static_cast<std::uint64_t>(status.st_size);
        return {};
    }

    std::uint64_t size() const { return m_size; }

    // Reads exactly `count` bytes at `offset`; the caller has checked that they lie within size().
    // Empty when done, else why not.
    std::string read(std::uint64_t offset, std::size_t count, std::uint8_t *out)
    {
        while (count > 0) {
            const ssize_t got = ::pread(m_fd, out, count, static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return std::string("read failed: ") + std::strerror(errno);
            }
            if (got == 0)
                return "the file got shorter while it was being read";
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return {};
    }

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

ImageLoad loadRaw(const std::string &path, ImageFile &file)
{
    // The size decides before any byte is read, so a huge file costs nothing.
    if (file.size() == 0)
        return refuse(path, "empty image: nothing to load");
    if (file.size() > FLASH.size)
        return refuse(path, "image of " + std::to_string(file.size()) + " bytes is larger than flash (" +
                                 std::to_string(FLASH.size) + " bytes)");
    ImageSegment segment;
    segment.address = FLASH_BASE;
    segment.bytes.resize(static_cast<std::size_t>(file.size()));
    const std::string failure = file.read(0, segment.bytes.size(), segment.bytes.data());
    if (!failure.empty())
        return refuse(path, failure);
    ImageLoad load;
    load.ok = true;
    load.image.path = path;
    load.image.segments.push_back(std::move(segment));
    return load;
}

// How a refusal names the machine an ELF file was built for.
std::string machineText(std::uint16_t machine)
{
    const std::string number = "machine " + std::to_string(machine);
    switch (machine) {
    case EM_386:
        return "x86 (" + number + ")";
    case EM_X86_64:
        return "x86-64 (" + number + ")";
    case EM_AARCH64:
        return "AArch64 (" + number + ")";
    case EM_RISCV:
        return "RISC-V (" + number + ")";
    default:
        return number;
    }
}

// Empty when the identification bytes describe what the board's core runs. `ident` holds at least
// EI_NIDENT of the file's first `size` bytes.
std::string identificationFault(const std::uint8_t *ident, std::size_t size)
{
    if (ident[EI_CLASS] == ELFCLASS64) {
        std::string fault = "64-bit ELF; the board's core is 32-bit ARM";
        // e_machine sits at the same offset in both classes; a host program shows up here, and
        // its author wants to hear which machine it was built for.
        const std::size_t at = offsetof(Elf64_Ehdr, e_machine);
        if (size >= at + 2) {
            const bool big = ident[EI_DATA] == ELFDATA2MSB;
            const std::uint16_t machine = big ? std::uint16_t(ident[at] << 8 | ident[at + 1])
                                              : std::uint16_t(ident[at + 1] << 8 | ident[at]);
            fault += ", and this file is for " + machineText(machine);
        }
        return fault;
    }
    if (ident[EI_CLASS] != ELFCLASS32)
        return "invalid ELF class " + std::to_string(ident[EI_CLASS]) + " (neither 32- nor 64-bit)";
    if (ident[EI_DATA] == ELFDATA2MSB)
        return "big-endian ELF; the board's core is little-endian ARM";
    if (ident[EI_DATA] != ELFDATA2LSB)
        return "invalid ELF byte order " + std::to_string(ident[EI_DATA]) + " (neither little- nor big-endian)";
    if (ident[EI_VERSION] != EV_CURRENT)
        return "ELF identification version " + std::to_string(ident[EI_VERSION]) + ", expected " +
               std::to_string(EV_CURRENT);
    return {};
}

// Empty when the file header describes a 32-bit ARM executable we can read the segments of.
std::string headerFault(const Elf32_Ehdr &header)
{
    // The machine comes before the type: a host program is most often a position-independent
    // executable, and "wrong machine" is what its author needs to hear.
    if (header.e_machine != EM_ARM)
        return "ELF for " + machineText(header.e_machine) + "; the board's core is 32-bit ARM (machine " +
               std::to_string(EM_ARM) + ")";
    switch (header.e_type) {
    case ET_EXEC:
        break;
    case ET_REL:
        return "relocatable object (ET_REL), not an executable: link it first";
    case ET_DYN:
        return "shared object or position-independent executable (ET_DYN); the board needs an executable "
               "linked at fixed addresses (ET_EXEC)";
    case ET_CORE:
        return "core dump (ET_CORE), not an executable";
    default:
        return "ELF type " + std::to_string(header.e_type) + " is not an executable (ET_EXEC)";
    }
    if (header.e_version != EV_CURRENT)
        return "ELF version " + std::to_string(header.e_version) + ", expected " + std::to_string(EV_CURRENT);
    if (header.e_phnum == 0)
        return "no program headers: nothing to load";
    // PN_XNUM hands the count to section header 0; no image for this board needs that many.
    if (header.e_phnum == PN_XNUM)
        return "extended program header numbering (PN_XNUM) is not supported";
    if (header.e_phentsize != sizeof(Elf32_Phdr))
        return "program header entry size " + std::to_string(header.e_phentsize) + ", expected " +
               std::to_string(sizeof(Elf32_Phdr));
    return {};
}

// A segment checked against the file and the memory map, its bytes not read yet.
struct PlannedSegment
{
    std::uint32_t address;
    std::uint32_t size; // in memory: what ImageSegment::bytes will hold
    std::uint32_t fileOffset;
    std::uint32_t fileSize;
};

ImageLoad loadElf(const std::string &path, ImageFile &file, const std::uint8_t *prefix, std::size_t prefixSize)
{
    if (file.size() > MAX_ELF_FILE_SIZE)
        return refuse(path, "ELF file of " + std::to_string(file.size()) + " bytes is too large (at most " +
                                std::to_string(MAX_ELF_FILE_SIZE) + " bytes)");
    if (prefixSize < EI_NIDENT)
        return refuse(path, "truncated ELF file: the identification needs " + std::to_string(EI_NIDENT) +
                                " bytes, the file has " + std::to_string(prefixSize));
    std::string fault = identificationFault(prefix, prefixSize);
    if (!fault.empty())
        return refuse(path, fault);
    if (prefixSize < sizeof(Elf32_Ehdr))
        return refuse(path, "truncated ELF file: the header needs " + std::to_string(sizeof(Elf32_Ehdr)) +
                                " bytes, the file has " + std::to_string(prefixSize));
    Elf32_Ehdr header;
    std::memcpy(&header, prefix, sizeof header);
    fault = headerFault(header);
    if (!fault.empty())
        return refuse(path, fault);

    const std::uint64_t tableEnd = std::uint64_t(header.e_phoff) + std::uint64_t(header.e_phnum) * sizeof(Elf32_Phdr);
    if (tableEnd > file.size())
        return refuse(path, "truncated ELF file: " + std::to_string(header.e_phnum) +
                                " program headers need bytes " + std::to_string(header.e_phoff) + " to " +
                                std::to_string(tableEnd) + ", the file has " + std::to_string(file.size()));
    // At most 65534 entries of 32 bytes: the table's size is bounded by the header's field widths.
    std::vector<Elf32_Phdr> table(header.e_phnum);
    std::string failure = file.read(header.e_phoff, table.size() * sizeof(Elf32_Phdr),
                                    reinterpret_cast<std::uint8_t *>(table.data()));
    if (!failure.empty())
        return refuse(path, failure);

    std::vector<PlannedSegment> planned;
    for (const Elf32_Phdr &entry : table) {
        if (entry.p_type != PT_LOAD || entry.p_memsz == 0)
            continue;
        const std::string where = "segment at " + hex(entry.p_paddr);
        if (entry.p_filesz > entry.p_memsz)
            return refuse(path, where + " has " + std::to_string(entry.p_filesz) +
                                    " file bytes, more than its memory size of " + std::to_string(entry.p_memsz));
        const std::uint64_t fileEnd = std::uint64_t(entry.p_offset) + entry.p_filesz;
        if (fileEnd > file.size())
            return refuse(path, "truncated ELF file: " + where + " needs file bytes " +
                                    std::to_string(entry.p_offset) + " to " + std::to_string(fileEnd) +
                                    ", the file has " + std::to_string(file.size()));
        // A segment that runs elsewhere (p_vaddr) is copied there by start-up code: only its file
        // bytes belong at the load address. Its zero tail is .bss, cleared at the run address;
        // placing it in flash too would waste flash and could refuse an image that fits.
        const std::uint32_t size = entry.p_paddr == entry.p_vaddr ? entry.p_memsz : entry.p_filesz;
        if (size == 0)
            continue;
        if (!inside(FLASH, entry.p_paddr, size) && !inside(SRAM, entry.p_paddr, size))
            return refuse(path, where + " of " + std::to_string(size) + " bytes is not wholly inside " +
                                    rangeText(FLASH) + " or " + rangeText(SRAM));
        planned.push_back({entry.p_paddr, size, entry.p_offset, entry.p_filesz});
    }
    if (planned.empty())
        return refuse(path, "no PT_LOAD segment with bytes to load: nothing to load");

    // Sorted by address, any overlap shows between neighbours. Checked before reading, so what is
    // read stays within flash and SRAM together.
    std::sort(planned.begin(), planned.end(),
              [](const PlannedSegment &a, const PlannedSegment &b) { return a.address < b.address; });
    for (std::size_t i = 1; i < planned.size(); ++i) {
        const PlannedSegment &before = planned[i - 1];
        const PlannedSegment &after = planned[i];
        if (std::uint64_t(before.address) + before.size > after.address)
            return refuse(path, "segments at " + hex(before.address) + " (" + std::to_string(before.size) +
                                    " bytes) and " + hex(after.address) + " (" + std::to_string(after.size) +
                                    " bytes) overlap");
    }

    ImageLoad load;
    load.image.path = path;
    for (const PlannedSegment &plan : planned) {
        ImageSegment segment;
        segment.address = plan.address;
        segment.bytes.resize(plan.size); // the zeros past the file bytes
        failure = file.read(plan.fileOffset, plan.fileSize, segment.bytes.data());
        if (!failure.empty())
            return refuse(path, failure);
        load.image.segments.push_back(std::move(segment));
    }
    load.ok = true;
    return load;
}

bool endsWith(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

ImageLoad loadFirmwareImage(const std::string &path)
{
    ImageFile file;
    const std::string failure = file.open(path);
    if (!failure.empty())
        return refuse(path, failure);

    // Enough for the ELF file header; a shorter file is read whole.
    std::uint8_t prefix[sizeof(Elf32_Ehdr)];
    const std::size_t prefixSize = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof prefix));
    const std::string readFailure = file.read(0, prefixSize, prefix);
    if (!readFailure.empty())
        return refuse(path, readFailure);

    if (prefixSize >= SELFMAG && std::memcmp(prefix, ELFMAG, SELFMAG) == 0)
        return loadElf(path, file, prefix, prefixSize);
    if (endsWith(path, ".bin"))
        return loadRaw(path, file);
    return refuse(path, "not an ELF file, and a raw image's name must end in .bin");
}

} // namespace nBoardSim
