// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Handmade ELF files for the tests of firmware image loading: every field in reach, so a test can
// spoil exactly one.

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
inline void append(Bytes &out, const T &value)
{
    const auto *first = reinterpret_cast<const std::uint8_t *>(&value);
    out.insert(out.end(), first, first + sizeof value);
}

// Handmade 32-bit ARM executables: the file header, the program header table right after it,
// then each segment's file bytes in order. A tweak may spoil any field after the layout is done.
class ElfBuilder
{
public:
    using Tweak = std::function<void(Elf32_Ehdr &, std::vector<Elf32_Phdr> &)>;

    ElfBuilder()
    {
        std::memset(&m_header, 0, sizeof m_header);
        std::memcpy(m_header.e_ident, ELFMAG, SELFMAG);
        m_header.e_ident[EI_CLASS] = ELFCLASS32;
        m_header.e_ident[EI_DATA] = ELFDATA2LSB;
        m_header.e_ident[EI_VERSION] = EV_CURRENT;
        m_header.e_type = ET_EXEC;
        m_header.e_machine = EM_ARM;
        m_header.e_version = EV_CURRENT;
        m_header.e_entry = 0x1234; // never used: the core starts at reset
        m_header.e_flags = 0x05000000; // EABI version 5, as the GNU toolchain writes it
        m_header.e_ehsize = sizeof(Elf32_Ehdr);
        m_header.e_phentsize = sizeof(Elf32_Phdr);
    }

    // A segment loaded at `address`; it runs at `runAddress` when that differs.
    ElfBuilder &segment(std::uint32_t address, Bytes bytes, std::uint32_t memorySize,
                        std::optional<std::uint32_t> runAddress = std::nullopt, std::uint32_t type = PT_LOAD)
    {
        Elf32_Phdr entry{};
        entry.p_type = type;
        entry.p_paddr = address;
        entry.p_vaddr = runAddress.value_or(address);
        entry.p_filesz = static_cast<std::uint32_t>(bytes.size());
        entry.p_memsz = memorySize;
        entry.p_flags = PF_R;
        entry.p_align = 4;
        m_entries.push_back(entry);
        m_contents.push_back(std::move(bytes));
        return *this;
    }

    Bytes build(const Tweak &tweak = {}) const
    {
        Elf32_Ehdr header = m_header;
        std::vector<Elf32_Phdr> entries = m_entries;
        header.e_phoff = m_entries.empty() ? 0 : sizeof(Elf32_Ehdr);
        header.e_phnum = static_cast<std::uint16_t>(m_entries.size());
        std::uint32_t offset = sizeof(Elf32_Ehdr) + static_cast<std::uint32_t>(entries.size() * sizeof(Elf32_Phdr));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].p_offset = offset;
            offset += entries[i].p_filesz;
        }
        if (tweak)
            tweak(header, entries);
        Bytes out;
        append(out, header);
        for (const Elf32_Phdr &entry : entries)
            append(out, entry);
        for (const Bytes &content : m_contents)
            out.insert(out.end(), content.begin(), content.end());
        return out;
    }

private:
    Elf32_Ehdr m_header;
    std::vector<Elf32_Phdr> m_entries;
    std::vector<Bytes> m_contents;
};

// The header of a 64-bit ELF for `machine`, and nothing after it.
inline Bytes elf64(std::uint16_t machine = EM_AARCH64)
{
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    Bytes out;
    append(out, header);
    return out;
}

} // namespace testsupport
