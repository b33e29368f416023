// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The user's firmware image, read from a file and checked against the board's memory map before
// anything of it reaches the core. Pure functions of the file: no threads, no shared state.
//
// Two formats:
//   ELF   32-bit little-endian ARM executable; every PT_LOAD segment goes to its load (physical)
//         address, which is where a flash programmer would put it.
//   .bin  raw bytes for flash from address 0 (any file that is not ELF and whose name ends in .bin).
// Execution starts at reset (address 0), so an ELF entry point means nothing here.

#include <cstdint>
#include <string>
#include <vector>

namespace nBoardSim {

// An ELF file larger than this is refused before reading: no image for a 576 KiB board gets near
// it, and it bounds what a hostile file can make us look at.
constexpr std::uint64_t MAX_ELF_FILE_SIZE = 64ull * 1024 * 1024;

// Bytes to place at `address`: wholly inside flash or wholly inside SRAM, never empty.
struct ImageSegment
{
    std::uint32_t address = 0;
    // The file's bytes, then zeros up to the segment's memory size when the segment runs where it
    // is loaded. A segment that start-up code copies elsewhere (initialised data kept in flash, run
    // from SRAM) brings only its file bytes: the zeros after them are .bss at the run address,
    // which start-up code clears there.
    std::vector<std::uint8_t> bytes;
};

struct FirmwareImage
{
    std::string path;
    std::vector<ImageSegment> segments; // by address, none overlapping
};

struct ImageLoad
{
    bool ok = false;
    FirmwareImage image; // when ok
    // When not ok: one line, "<path>: <what is wrong>".
    std::string error;
};

// Reads and checks the image at `path`. Reads only what it needs: the ELF headers and the
// segments' bytes, or a raw image no larger than flash.
ImageLoad loadFirmwareImage(const std::string &path);

} // namespace nBoardSim
