// SPDX-License-Identifier: GPL-3.0-or-later
// Every kind of image BoardSim cannot run is refused before anything is published: exit code 2,
// one line naming the file and the fault, no token file.

#include "tests/common/ElfBuilder.h"
#include "tests/e2e/common/E2eSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>


using namespace e2e;

namespace {

using testsupport::Bytes;
using testsupport::ElfBuilder;
using testsupport::elf64;

// Runs BoardSim as a child process on one unusable firmware image after another and checks that it
// gives up cleanly. badImages builds the table, partly from ELF files made by elf32, and each
// entry becomes one test of its own. The test writes the image to a scratch folder, points the
// token directory there, waits for the exit and then checks exit code, message and token folder.
// bytesOf copies the builder's bytes into the Qt type that the table and the file writing use.
QByteArray bytesOf(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// One loadable segment of `size` bytes at `address`, for `machine`, in `byteOrder`.
QByteArray elf32(std::uint8_t byteOrder, std::uint16_t machine, std::uint32_t address, std::uint32_t size)
{
    ElfBuilder elf;
    elf.segment(address, Bytes(size, 0x01), size);
    return bytesOf(elf.build([&](Elf32_Ehdr &header, std::vector<Elf32_Phdr> &) {
        // Only the byte-order mark is set; no field is swapped to match it.
        header.e_ident[EI_DATA] = byteOrder;
        header.e_machine = machine;
    }));
}

struct BadImage
{
    const char *name;     // file name in the scratch folder; no contents: the file is missing
    QByteArray contents;
    const char *fault;    // in the message
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of BadImage. It
// prints the name instead of the image bytes.
void PrintTo(const BadImage &image, std::ostream *out)
{
    *out << image.name;
}

class BadImageTest : public ::testing::TestWithParam<BadImage>
{
};

TEST_P(BadImageTest, IsRefusedBeforeAnythingIsPublished)
{
    const BadImage &bad = GetParam();
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const QString tokens = scratch.folder(QStringLiteral("tokens"));
    const QString path = scratch.path() + QLatin1Char('/') + QLatin1String(bad.name);
    // Null and empty differ here: a null array means no file is created, while an empty one would
    // create a file of zero bytes.
    if (!bad.contents.isNull()) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bad.contents);
    }
    QProcess sim;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), tokens);
    sim.setProcessEnvironment(environment);
    sim.setWorkingDirectory(scratch.path());
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(QStringLiteral(BOARDSIM_PATH), {QStringLiteral("--firmware"), path});
    // An image that was accepted would keep the simulator running, so it shows up here as a
    // timeout.
    ASSERT_TRUE(sim.waitForFinished(DEADLINE_MS));
    const QString output = QString::fromLocal8Bit(sim.readAll());
    // The exit code means something only after a normal exit, so a crash is ruled out separately.
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 2) << output.toStdString();
    EXPECT_TRUE(output.startsWith(QStringLiteral("BoardSim: cannot load firmware ") + path)) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String(bad.fault))) << output.toStdString();
    // Both output streams are merged, so this one line is all the program may print on either.
    EXPECT_EQ(output.count(QLatin1Char('\n')), 1) << output.toStdString();
    EXPECT_TRUE(QDir(tokens).entryList(QDir::Files).isEmpty()) << "a token file was published";
}

std::vector<BadImage> badImages()
{
    // The sound image that the two truncated cases are cut from: 30 bytes end inside the 52-byte
    // ELF32 header, while the other cut loses only the last ten bytes.
    const QByteArray good = elf32(ELFDATA2LSB, EM_ARM, 0, 64);
    return {
        {"missing.elf", QByteArray(), "No such file or directory"},
        {"notes.txt", QByteArray("not firmware\n"), "not an ELF file"},
        {"truncated.elf", good.left(30), "truncated ELF file"},
        {"cut-segment.elf", good.left(good.size() - 10), "truncated ELF file"},
        {"big-endian.elf", elf32(ELFDATA2MSB, EM_ARM, 0, 64), "big-endian"},
        {"x86-64.elf", bytesOf(elf64(EM_X86_64)), "64-bit ELF"},
        {"aarch64.elf", bytesOf(elf64(EM_AARCH64)), "AArch64"},
        {"x86.elf", elf32(ELFDATA2LSB, EM_386, 0, 64), "x86"},
        {"outside.elf", elf32(ELFDATA2LSB, EM_ARM, 0x20000000, 64), "is not wholly inside flash"},
        {"too-big.bin", QByteArray(600 * 1024, '\0'), "larger than flash"},
    };
}

INSTANTIATE_TEST_SUITE_P(Images, BadImageTest, ::testing::ValuesIn(badImages()),
                         [](const ::testing::TestParamInfo<BadImage> &info) {
                             std::string name = info.param.name;
                             // Test names may hold only letters, digits and underscores, so
                             // "x86-64.elf" becomes "x86_64_elf". Names must still differ after
                             // this replacement.
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
