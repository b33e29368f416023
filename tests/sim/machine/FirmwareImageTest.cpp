// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/machine/FirmwareImage.h"

#include "sim/machine/MemoryMap.h"
#include "tests/common/ElfBuilder.h"
#include "tests/common/TemporaryDirectory.h"

#include <elf.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>

using namespace nBoardSim;
using testsupport::TemporaryDirectory;

namespace {

using testsupport::Bytes;
using testsupport::ElfBuilder;
using testsupport::elf64;

// Replaces whatever the path held, and checks no stream state, so a failed write only shows up
// later as an unexpected result from the loader. An empty `bytes` still creates the file, which
// the EmptyBin case depends on.
void writeFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `bytes` at the start of a file of `size` bytes whose rest is a hole: large files cost nothing.
void writeSparseFile(const std::string &path, const Bytes &bytes, std::uintmax_t size)
{
    // The real bytes have to be written first, because resize_file works on an existing file and
    // fills the added length with zeros. It would also cut the file if `size` were below
    // `bytes.size()`, so callers pass a larger one: one byte grown to FLASH_SIZE + 1 gives the
    // 524289 bytes named in the expected message.
    writeFile(path, bytes);
    std::filesystem::resize_file(path, size);
}

// These 16 bytes do not begin with the ELF magic, so the same data serves both as segment contents
// and as a raw .bin image. Both arrays are non-zero throughout, which keeps them distinct from the
// zero fill in the comparisons. Their lengths, 16 and 8, are built into the offsets and sizes that
// the expected messages quote.
const Bytes FLASH_BYTES{0x18, 0xF0, 0x9F, 0xE5, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
const Bytes SRAM_BYTES{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8};

// The image the bad cases spoil: 16 file bytes in flash (32 in memory), then 8 in SRAM (16 in
// memory). 140 bytes: header 0..52, program headers 52..116, flash bytes 116..132, SRAM 132..140.
ElfBuilder goodElf()
{
    // Changing the segments here moves the numbers in the table of bad images: 52 + 2 * 32 = 116
    // is where the flash bytes start, 116 + 16 = 132 where the SRAM bytes start, and 132 + 8 = 140
    // is the file size.
    ElfBuilder elf;
    elf.segment(FLASH_BASE, FLASH_BYTES, 32).segment(SRAM_BASE, SRAM_BYTES, 16);
    return elf;
}

// Cuts a finished file short, taking its own copy so the caller's bytes stay whole. A size above
// the current one would pad with zeros instead, so it must lie below the built length. Of the 140
// bytes of goodElf(), 100 ends inside the second program header (84..116) and 137 leaves the SRAM
// segment three bytes short.
Bytes truncated(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// One row of the refusal table. The file is described by a function rather than made here, since
// rows are built before the test that uses them has its temporary folder.
struct BadImage
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    const char *fileName; // in a fresh folder
    std::function<void(const std::string &path)> make;
    // Matched as a substring, so a row may give just the start of a long message;
    // StraddlesEndOfFlash stops after "flash" and leaves the address ranges to
    // OutsideFlashAndSram.
    const char *fault; // expected in the message, after "<path>: "
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// BadImage. Without it a failing case would be printed as a dump of the object's raw bytes.
void PrintTo(const BadImage &image, std::ostream *out)
{
    *out << image.name;
}

// The lambda holds its own copy of the bytes because it is stored in BadImage::make and runs long
// after this function has returned; a reference capture would dangle.
auto file(Bytes bytes)
{
    return [bytes](const std::string &path) { writeFile(path, bytes); };
}

// Spoils a single field of an otherwise loadable ELF, so the refusal can be put down to that
// field. The tweak receives the file header and the program headers, and is used up at once by
// build(); only the resulting bytes are kept in the returned function.
auto elfWith(const ElfBuilder::Tweak &tweak)
{
    return file(goodElf().build(tweak));
}

std::vector<BadImage> badImages()
{
    // Several rows sit on a boundary or on 32-bit arithmetic. A file of 2^32 bytes would look
    // empty if its size were cut to 32 bits; 0xFFFFFFF0 + 0x20 wraps to 0x10, which would seem to
    // end inside flash; and 0x80 + 0x81 = 0x101 overlaps the segment at 0x100 by one byte. In
    // ZeroFillStraddlesEndOfSram the 8 file bytes fit and only the zero fill crosses the end. The
    // Fifo row has no writer, so a loader that did a blocking open before checking the file type
    // would hang the test.
    return {
        // What kind of file it is.
        {"NotElfWithoutBin", "firmware.hex", file({':', '1', '0', '0', '0'}),
         "not an ELF file, and a raw image's name must end in .bin"},
        {"Missing", "absent.elf", [](const std::string &) {}, "No such file or directory"},
        {"Directory", "firmware.bin", [](const std::string &path) { std::filesystem::create_directory(path); },
         "is a directory"},
        {"Fifo", "firmware.bin", [](const std::string &path) { ::mkfifo(path.c_str(), 0600); }, "not a regular file"},
        {"EmptyBin", "firmware.bin", file({}), "empty image"},
        {"BinLargerThanFlash", "firmware.bin",
         [](const std::string &path) { writeSparseFile(path, {0xEA}, FLASH_SIZE + 1); },
         "image of 524289 bytes is larger than flash (524288 bytes)"},
        {"BinOfFourGigabytes", "firmware.bin",
         [](const std::string &path) { writeSparseFile(path, {0xEA}, 1ull << 32); },
         "image of 4294967296 bytes is larger than flash (524288 bytes)"},
        {"ElfTooLarge", "firmware.elf",
         [](const std::string &path) { writeSparseFile(path, goodElf().build(), MAX_ELF_FILE_SIZE + 1); },
         "ELF file of 67108865 bytes is too large (at most 67108864 bytes)"},

        // Truncated anywhere.
        {"TruncatedIdentification", "firmware.elf", file(truncated(goodElf().build(), 10)),
         "truncated ELF file: the identification needs 16 bytes, the file has 10"},
        {"TruncatedHeader", "firmware.elf", file(truncated(goodElf().build(), 30)),
         "truncated ELF file: the header needs 52 bytes, the file has 30"},
        {"TruncatedProgramHeaders", "firmware.elf", file(truncated(goodElf().build(), 100)),
         "truncated ELF file: 2 program headers need bytes 52 to 116, the file has 100"},
        {"ProgramHeadersPastFourGigabytes", "firmware.elf",
         elfWith([](Elf32_Ehdr &header, auto &) { header.e_phoff = 0xFFFFFFF0; }),
         "truncated ELF file: 2 program headers need bytes 4294967280 to 4294967344, the file has 140"},
        {"TruncatedSegment", "firmware.elf", file(truncated(goodElf().build(), 137)),
         "truncated ELF file: segment at 0x40000000 needs file bytes 132 to 140, the file has 137"},
        {"SegmentPastFourGigabytes", "firmware.elf",
         elfWith([](auto &, std::vector<Elf32_Phdr> &entries) { entries[0].p_offset = 0xFFFFFFF8; }),
         "truncated ELF file: segment at 0x00000000 needs file bytes 4294967288 to 4294967304, the file has 140"},

        // Not for the board's core.
        {"SixtyFourBit", "firmware.elf", file(elf64()),
         "64-bit ELF; the board's core is 32-bit ARM, and this file is for AArch64 (machine 183)"},
        {"SixtyFourBitTruncated", "firmware.elf", file(truncated(elf64(), 16)),
         "64-bit ELF; the board's core is 32-bit ARM"},
        {"BigEndian", "firmware.elf",
         elfWith([](Elf32_Ehdr &header, auto &) { header.e_ident[EI_DATA] = ELFDATA2MSB; }),
         "big-endian ELF; the board's core is little-endian ARM"},
        {"UnknownByteOrder", "firmware.elf",
         elfWith([](Elf32_Ehdr &header, auto &) { header.e_ident[EI_DATA] = 7; }), "invalid ELF byte order 7"},
        {"X86_64Machine", "firmware.elf", elfWith([](Elf32_Ehdr &header, auto &) { header.e_machine = EM_X86_64; }),
         "ELF for x86-64 (machine 62); the board's core is 32-bit ARM (machine 40)"},
        {"AArch64Machine", "firmware.elf",
         elfWith([](Elf32_Ehdr &header, auto &) { header.e_machine = EM_AARCH64; }),
         "ELF for AArch64 (machine 183); the board's core is 32-bit ARM (machine 40)"},
        {"UnnamedMachine", "firmware.elf", elfWith([](Elf32_Ehdr &header, auto &) { header.e_machine = EM_MIPS; }),
         "ELF for machine 8; the board's core is 32-bit ARM (machine 40)"},
        {"Relocatable", "firmware.o", elfWith([](Elf32_Ehdr &header, auto &) { header.e_type = ET_REL; }),
         "relocatable object (ET_REL), not an executable"},
        {"SharedObject", "firmware.so", elfWith([](Elf32_Ehdr &header, auto &) { header.e_type = ET_DYN; }),
         "shared object or position-independent executable (ET_DYN)"},
        {"HeaderVersion", "firmware.elf", elfWith([](Elf32_Ehdr &header, auto &) { header.e_version = 2; }),
         "ELF version 2, expected 1"},
        {"ProgramHeaderEntrySize", "firmware.elf",
         elfWith([](Elf32_Ehdr &header, auto &) { header.e_phentsize = 56; }),
         "program header entry size 56, expected 32"},

        // Nothing to load.
        {"NoProgramHeaders", "firmware.elf", file(ElfBuilder().build()), "no program headers: nothing to load"},
        {"OnlyEmptySegments", "firmware.elf",
         file(ElfBuilder().segment(0, {}, 0).segment(0, {1, 2, 3, 4}, 4, std::nullopt, PT_NOTE).build()),
         "no PT_LOAD segment with bytes to load"},
        {"FileBytesBeyondMemorySize", "firmware.elf", file(ElfBuilder().segment(0, FLASH_BYTES, 8).build()),
         "segment at 0x00000000 has 16 file bytes, more than its memory size of 8"},

        // Against the memory map.
        {"OutsideFlashAndSram", "firmware.elf", file(ElfBuilder().segment(0x20000000, FLASH_BYTES, 16).build()),
         "segment at 0x20000000 of 16 bytes is not wholly inside flash (0x00000000 to 0x0007ffff) or SRAM "
         "(0x40000000 to 0x4000ffff)"},
        {"StraddlesEndOfFlash", "firmware.elf", file(ElfBuilder().segment(0x0007FFF8, FLASH_BYTES, 16).build()),
         "segment at 0x0007fff8 of 16 bytes is not wholly inside flash"},
        {"ZeroFillStraddlesEndOfSram", "firmware.elf",
         file(ElfBuilder().segment(0x4000FFF0, SRAM_BYTES, 32).build()),
         "segment at 0x4000fff0 of 32 bytes is not wholly inside flash"},
        {"AddressPlusSizeWraps", "firmware.elf", file(ElfBuilder().segment(0xFFFFFFF0, {}, 0x20).build()),
         "segment at 0xfffffff0 of 32 bytes is not wholly inside flash"},
        {"CopiedSegmentLoadedOutside", "firmware.elf",
         file(ElfBuilder().segment(0x00080000, SRAM_BYTES, 8, SRAM_BASE).build()),
         "segment at 0x00080000 of 8 bytes is not wholly inside flash"},
        // Listed high address first: the order in the file must not hide an overlap.
        {"OverlappingSegments", "firmware.elf",
         file(ElfBuilder().segment(0x100, FLASH_BYTES, 0x100).segment(0x80, FLASH_BYTES, 0x81).build()),
         "segments at 0x00000080 (129 bytes) and 0x00000100 (256 bytes) overlap"},
        {"CopiedDataOverlapsCode", "firmware.elf",
         file(ElfBuilder().segment(0, FLASH_BYTES, 16).segment(8, SRAM_BYTES, 8, SRAM_BASE).build()),
         "segments at 0x00000000 (16 bytes) and 0x00000008 (8 bytes) overlap"},
    };
}

// Needs no state of its own: each case makes its folder in the test body, so files from one case
// can't reach another.
class BadFirmwareImage : public ::testing::TestWithParam<BadImage>
{
};

TEST_P(BadFirmwareImage, IsRefusedNamingTheFileAndTheFault)
{
    const BadImage &bad = GetParam();
    TemporaryDirectory directory("firmware-image");
    ASSERT_TRUE(directory.valid());
    const std::string path = directory.file(bad.fileName);
    // The Missing row's function does nothing on purpose, so no check that the file exists may be
    // added after this call.
    bad.make(path);

    const ImageLoad load = loadFirmwareImage(path);

    EXPECT_FALSE(load.ok);
    // A refusal must not hand back a partly built image, even when an earlier segment was sound,
    // as with the flash segment in TruncatedSegment.
    EXPECT_TRUE(load.image.segments.empty());
    // rfind with position 0 can match only at the very start, which makes this a prefix test: the
    // message has to open with the path exactly as it was passed in.
    EXPECT_EQ(load.error.rfind(path + ": ", 0), 0u) << load.error;
    EXPECT_NE(load.error.find(bad.fault), std::string::npos) << load.error;
    // The message must stay on one line, including where the text comes from the system, as for a
    // missing file.
    EXPECT_EQ(load.error.find('\n'), std::string::npos) << load.error;
}

// The last argument names each case after its row, giving for example
// FirmwareImage/BadFirmwareImage.IsRefusedNamingTheFileAndTheFault/Fifo instead of a bare index.
INSTANTIATE_TEST_SUITE_P(FirmwareImage, BadFirmwareImage, ::testing::ValuesIn(badImages()),
                         [](const ::testing::TestParamInfo<BadImage> &info) { return std::string(info.param.name); });

// Parentheses matter here: Bytes{count, 0} would be a list of two elements, not `count` zeros.
Bytes zeros(std::size_t count)
{
    return Bytes(count, 0);
}

Bytes concat(Bytes first, const Bytes &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class FirmwareImageTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test writes to a folder
    // that was not created.
    void SetUp() override { ASSERT_TRUE(directory.valid()); }

    // Goes through a real file because the loader takes a path, and the name matters: without the
    // ELF magic only a name ending in .bin is accepted. A test may call it more than once with
    // different names.
    ImageLoad loadBytes(const std::string &name, const Bytes &bytes)
    {
        const std::string path = directory.file(name);
        writeFile(path, bytes);
        return loadFirmwareImage(path);
    }

    // GoogleTest builds a new fixture object for each test, so every test gets its own folder.
    TemporaryDirectory directory{"firmware-image"};
};

TEST_F(FirmwareImageTest, ElfSegmentsGoToFlashAndSramWithTheirZeroFill)
{
    // SRAM first in the file, a note and an empty segment among them: the result is by address
    // and holds only what has bytes to load.
    const Bytes bytes = ElfBuilder()
                            .segment(SRAM_BASE + 0x100, SRAM_BYTES, 16)
                            .segment(0x200, {9, 9, 9, 9}, 4, std::nullopt, PT_NOTE)
                            .segment(0x300, {}, 0)
                            .segment(FLASH_BASE, FLASH_BYTES, 32)
                            .build();
    const ImageLoad load = loadBytes("firmware.elf", bytes);

    ASSERT_TRUE(load.ok) << load.error;
    EXPECT_EQ(load.image.path, directory.file("firmware.elf"));
    // Four segments go in and two come out. This check is an ASSERT because the lines after it
    // index the vector.
    ASSERT_EQ(load.image.segments.size(), 2u);
    EXPECT_EQ(load.image.segments[0].address, FLASH_BASE);
    // The zeros come from the loader, not from the file bytes that follow (the SRAM segment's).
    EXPECT_EQ(load.image.segments[0].bytes, concat(FLASH_BYTES, zeros(16)));
    EXPECT_EQ(load.image.segments[1].address, SRAM_BASE + 0x100);
    // The memory size of 16 less the 8 file bytes leaves 8 zeros.
    EXPECT_EQ(load.image.segments[1].bytes, concat(SRAM_BYTES, zeros(8)));
}

TEST_F(FirmwareImageTest, SegmentsMayTouchAndFillMemoryToItsLastByte)
{
    // The two flash segments cover 0x7FFE0..0x7FFF0 and 0x7FFF0..0x80000, meeting without overlap
    // and ending exactly at the end of flash; a check that treated end addresses as inclusive
    // would refuse them. The segments without file bytes still count, as their memory size is not
    // zero, unlike the empty one dropped in the test before.
    const Bytes bytes = ElfBuilder()
                            .segment(FLASH_BASE + FLASH_SIZE - 16, FLASH_BYTES, 16)
                            .segment(FLASH_BASE + FLASH_SIZE - 32, {}, 16)
                            .segment(SRAM_BASE, {}, SRAM_SIZE)
                            .build();
    const ImageLoad load = loadBytes("firmware.elf", bytes);

    ASSERT_TRUE(load.ok) << load.error;
    ASSERT_EQ(load.image.segments.size(), 3u);
    EXPECT_EQ(load.image.segments[0].address, FLASH_BASE + FLASH_SIZE - 32);
    EXPECT_EQ(load.image.segments[0].bytes, zeros(16));
    EXPECT_EQ(load.image.segments[1].bytes, FLASH_BYTES);
    EXPECT_EQ(load.image.segments[2].bytes, zeros(SRAM_SIZE));
}

TEST_F(FirmwareImageTest, CopiedDataBringsOnlyItsFileBytesToItsLoadAddress)
{
    // Initialised data kept in the last bytes of flash, run from SRAM with .bss after it: the
    // .bss is not flash's business, so the image fits.
    const Bytes bytes = ElfBuilder()
                            .segment(FLASH_BASE, FLASH_BYTES, 16)
                            .segment(FLASH_BASE + FLASH_SIZE - 8, SRAM_BYTES, 0x1000, SRAM_BASE)
                            .build();
    // The fourth argument gives this segment a run address apart from its load address. Its 8 file
    // bytes end exactly at 0x80000, while zero-filling 0x1000 bytes at the load address would run
    // past flash and have the image refused.
    const ImageLoad load = loadBytes("firmware.elf", bytes);

    ASSERT_TRUE(load.ok) << load.error;
    ASSERT_EQ(load.image.segments.size(), 2u);
    EXPECT_EQ(load.image.segments[1].address, FLASH_BASE + FLASH_SIZE - 8);
    EXPECT_EQ(load.image.segments[1].bytes, SRAM_BYTES);
}

TEST_F(FirmwareImageTest, RawBinaryGoesToFlashFromAddressZero)
{
    const ImageLoad load = loadBytes("firmware.bin", FLASH_BYTES);

    ASSERT_TRUE(load.ok) << load.error;
    ASSERT_EQ(load.image.segments.size(), 1u);
    EXPECT_EQ(load.image.segments[0].address, FLASH_BASE);
    EXPECT_EQ(load.image.segments[0].bytes, FLASH_BYTES);

    // Exactly FLASH_SIZE bytes is the largest raw image accepted; the BinLargerThanFlash case
    // refuses one byte more. The differing last byte would show up a tail that was lost or
    // overwritten.
    Bytes full(FLASH_SIZE, 0x5A);
    full.back() = 0xA5;
    const ImageLoad fullLoad = loadBytes("full.bin", full);
    ASSERT_TRUE(fullLoad.ok) << fullLoad.error;
    ASSERT_EQ(fullLoad.image.segments.size(), 1u);
    EXPECT_EQ(fullLoad.image.segments[0].bytes, full);
}

TEST_F(FirmwareImageTest, AnElfFileNamedBinIsReadAsElf)
{
    const ImageLoad load = loadBytes("firmware.bin", goodElf().build());

    ASSERT_TRUE(load.ok) << load.error;
    // Two segments prove the contents won over the name: read as a raw image, the same 140 bytes
    // would have come back as one segment in flash.
    ASSERT_EQ(load.image.segments.size(), 2u);
    EXPECT_EQ(load.image.segments[1].address, SRAM_BASE);
}

TEST(FirmwareImage, TheHostCompilersProgramIsRefusedAsAnotherMachine)
{
    // On Linux this link leads to the running test program itself, so a real linker's output is
    // tried without keeping a binary among the test data. The message is expected to name the link
    // as given, not the file it points to.
    const ImageLoad load = loadFirmwareImage("/proc/self/exe");

    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.error.rfind("/proc/self/exe: ", 0), 0u) << load.error;
    // A 64-bit host is refused by its class first; the message still names its machine.
#if defined(__x86_64__)
    EXPECT_NE(load.error.find("64-bit ELF; the board's core is 32-bit ARM, and this file is for x86-64 (machine 62)"),
              std::string::npos)
        << load.error;
#elif defined(__aarch64__)
    EXPECT_NE(load.error.find("64-bit ELF; the board's core is 32-bit ARM, and this file is for AArch64 (machine 183)"),
              std::string::npos)
        << load.error;
#else
    // On any other host only the wording shared by the class and machine refusals is checked,
    // since the machine name would differ.
    EXPECT_NE(load.error.find("the board's core is 32-bit ARM"), std::string::npos) << load.error;
#endif
}

// A few lines of C built with the cross compiler, the way a user's firmware is: code in flash,
// initialised data kept in flash after it and copied to SRAM, .bss in SRAM.
TEST_F(FirmwareImageTest, FirmwareFromTheCrossCompilerLoadsCodeAndDataIntoFlash)
{
    // The shell returns a non-zero status when the compiler can't be found, and GTEST_SKIP leaves
    // the test there, so a computer without the cross compiler reports a skip rather than a
    // failure.
    if (std::system("arm-none-eabi-gcc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "arm-none-eabi-gcc is not installed (Debian package gcc-arm-none-eabi)";

    // Both streams are temporaries, closed and flushed at the end of their statements, so the
    // files are complete before the compiler reads them. The non-zero initial value puts `counter`
    // in .data, while the uninitialised `zeros` goes to .bss.
    std::ofstream(directory.file("main.c")) << "unsigned counter = 0x12345678u;\n"
                                               "unsigned zeros[64];\n"
                                               "void reset(void) { for (;;) zeros[++counter & 63] = counter; }\n";
    // "> SRAM AT > FLASH" is the part under test: it gives .data a run address in SRAM and a load
    // address in flash behind .text.
    std::ofstream(directory.file("board.ld"))
        << "MEMORY { FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 512K\n"
           "         SRAM (rwx) : ORIGIN = 0x40000000, LENGTH = 64K }\n"
           "ENTRY(reset)\n"
           "SECTIONS {\n"
           "  .text : { *(.text*) *(.rodata*) } > FLASH\n"
           "  .data : { *(.data*) } > SRAM AT > FLASH\n"
           "  .bss : { *(.bss*) *(COMMON) } > SRAM\n"
           "}\n";
    const std::string elf = directory.file("firmware.elf");
    // The paths go to the shell unquoted, so the temporary folder's path must not contain spaces
    // or shell characters.
    const std::string command = "arm-none-eabi-gcc -mcpu=arm7tdmi -marm -O1 -ffreestanding -nostdlib -T " +
                                directory.file("board.ld") + " " + directory.file("main.c") + " -o " + elf;
    // Stops here if the build fails; otherwise the loader would be blamed for a missing file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const ImageLoad load = loadFirmwareImage(elf);

    ASSERT_TRUE(load.ok) << load.error;
    ASSERT_EQ(load.image.segments.size(), 2u);
    const ImageSegment &code = load.image.segments[0];
    const ImageSegment &data = load.image.segments[1];
    EXPECT_EQ(code.address, FLASH_BASE);
    EXPECT_FALSE(code.bytes.empty());
    // The data right after the code, four bytes of it: the .bss behind it stays out of flash.
    EXPECT_EQ(data.address, code.address + code.bytes.size());
    // 0x12345678 in little-endian order. Had the 64 words of `zeros` been filled in as well, there
    // would be 256 more bytes here.
    EXPECT_EQ(data.bytes, (Bytes{0x78, 0x56, 0x34, 0x12}));
}

} // namespace
