// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MemoryMappedFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using nVelmora::MemoryMappedFile;

namespace {

// Maps real files in a temporary folder and follows a mapping from opening or creation through
// shared writes to removal of the file. A failed open does not throw: the object exists with a
// null view and size 0, and the reasons go to standard output. The tests therefore run such
// constructors inside capture() and compare the text. unlink() does throw, with the path and the
// system's reason in its message. Every test of the fixture has a folder of its own, filled
// through file() and deleted afterwards.
class MemoryMappedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp() replaces the six X in place, so the pattern must be a writable string, and it
        // holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "mmf-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        // The overload with an error code does not throw for a file system error, so a failed
        // cleanup does not fail the test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string file(const std::string &name, const std::string &contents) const
    {
        const std::string path = (m_dir / name).string();
        // The temporary stream is closed at the end of this statement, so the contents are in the
        // file before a caller maps it. Bytes of value 0 are written too, as the string knows its
        // length.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    static std::string readFile(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path m_dir;
};

struct OutputOf
{
    std::string out;
    std::string err;
};

// Runs the action and returns what it wrote to both streams. googletest allows one capture per
// stream at a time, so calls must not be nested, and the action must not throw, or the captures
// would stay active.
OutputOf capture(const std::function<void()> &action)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    action();
    OutputOf result;
    result.err = ::testing::internal::GetCapturedStderr();
    result.out = ::testing::internal::GetCapturedStdout();
    return result;
}

} // namespace

TEST_F(MemoryMappedFileTest, OpensAnExistingFileWithItsSizeAndContents)
{
    std::string contents(4096, '\0');
    // The bytes run 3, 10, 17 and so on. As 7 is odd, all 256 values appear before the pattern
    // repeats, so a shifted or cut view would show, and zeros occur in the middle.
    for (std::size_t i = 0; i < contents.size(); ++i)
        contents[i] = static_cast<char>(i * 7 + 3);
    const std::string path = file("shared.bin", contents);

    // Declared outside the lambda, so that the mapping outlives the capture and can be examined.
    std::unique_ptr<MemoryMappedFile> mapped;
    const OutputOf output = capture([&] { mapped = std::make_unique<MemoryMappedFile>(path); });

    ASSERT_NE(mapped->getViewAddress(), nullptr);
    EXPECT_EQ(mapped->getSize(), 4096u);
    EXPECT_EQ(mapped->getPath(), path);
    EXPECT_EQ(std::memcmp(mapped->getViewAddress(), contents.data(), contents.size()), 0);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "");
}

// Each failing open: the messages on standard output, a null view, and no "ERROR" when destroyed.
TEST_F(MemoryMappedFileTest, FailedOpensReportAndLeaveTheViewNull)
{
    struct Case
    {
        const char *what;
        // A function rather than a string, so that a case's file is made only when its turn comes.
        std::function<std::string()> makePath;
        std::string expectedOut; // with %P standing for the path
    };
    // A failed open does not end the attempt: mapping is still tried with the bad descriptor,
    // hence two pairs of messages. The empty file opens well and fails at mapping alone, hence one
    // pair. In the last case real.bin exists, so a path cut at its byte 0 would open it; the whole
    // path must be refused instead.
    const Case cases[] = {
        {"missing file", [&] { return (m_dir / "missing.bin").string(); },
         "No such file or directory\nVmem error in creating file - %P\n"
         "Bad file descriptor\nVmem error in creating  Map file - %P\n"},
        {"empty file", [&] { return file("empty.bin", ""); },
         "Invalid argument\nVmem error in creating  Map file - %P\n"},
        {"directory", [&] { return m_dir.string(); },
         "Is a directory\nVmem error in creating file - %P\n"
         "Bad file descriptor\nVmem error in creating  Map file - %P\n"},
        {"path with a byte 0", [&] { return file("real.bin", "abcd") + std::string(1, '\0') + "x"; },
         "Invalid argument\nVmem error in creating file - %P\n"
         "Bad file descriptor\nVmem error in creating  Map file - %P\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.makePath();
        std::string expected = c.expectedOut;
        // Puts the path in for every %P. The search starts from the front each time, so the loop
        // ends only because the path itself contains no %P.
        for (std::size_t at; (at = expected.find("%P")) != std::string::npos;)
            expected.replace(at, 2, path);

        std::unique_ptr<MemoryMappedFile> mapped;
        const OutputOf opened = capture([&] { mapped = std::make_unique<MemoryMappedFile>(path); });
        EXPECT_EQ(opened.out, expected);
        EXPECT_EQ(mapped->getViewAddress(), nullptr);
        EXPECT_EQ(mapped->getSize(), 0u);

        // Destroying a mapping that never came about must be silent on both streams.
        const OutputOf destroyed = capture([&] { mapped.reset(); });
        EXPECT_EQ(destroyed.err, "");
        EXPECT_EQ(destroyed.out, "");
    }
    EXPECT_EQ(readFile((m_dir / "real.bin").string()), "abcd");
}

TEST_F(MemoryMappedFileTest, TemporaryFileGetsAUniqueNameAndTheRequestedSize)
{
    const std::string prefix = (m_dir / "vmem_").string();
    MemoryMappedFile first(prefix, 100);
    // Same prefix while the first file still exists, so the two must get different names.
    MemoryMappedFile second(prefix, 100);

    for (const MemoryMappedFile *mapped : {&first, &second}) {
        ASSERT_NE(mapped->getViewAddress(), nullptr);
        EXPECT_EQ(mapped->getSize(), 100u);
        EXPECT_EQ(mapped->getPath().compare(0, prefix.size(), prefix), 0);
        // The name is the prefix plus exactly six characters, those that took the place of the X.
        EXPECT_EQ(mapped->getPath().size(), prefix.size() + 6);
        // The template's placeholder must have been replaced (a random X may still appear).
        EXPECT_NE(mapped->getPath().substr(prefix.size()), "XXXXXX") << mapped->getPath();
        // The file has the requested 100 bytes, not a size rounded up to whole pages.
        EXPECT_EQ(fs::file_size(mapped->getPath()), 100u);
    }
    EXPECT_NE(first.getPath(), second.getPath());
}

TEST_F(MemoryMappedFileTest, TemporaryFileInAMissingFolderReportsAndLeavesTheViewNull)
{
    const std::string prefix = (m_dir / "no-such-folder" / "vmem_").string();
    std::unique_ptr<MemoryMappedFile> mapped;
    const OutputOf output = capture([&] { mapped = std::make_unique<MemoryMappedFile>(prefix, 64); });

    EXPECT_EQ(mapped->getViewAddress(), nullptr);
    // No file was created, so the placeholder is still in the name, and both messages show it that
    // way.
    EXPECT_EQ(mapped->getPath(), prefix + "XXXXXX");
    EXPECT_EQ(output.out, "No such file or directory\nVmem error in creating file - " + prefix +
                              "XXXXXX\nBad file descriptor\nVmem error in creating  Map file - " +
                              prefix + "XXXXXX\n");
}

TEST_F(MemoryMappedFileTest, WritesAreSharedBetweenMappingsAndReachTheFile)
{
    auto created = std::make_unique<MemoryMappedFile>((m_dir / "shm_").string(), 4096);
    ASSERT_NE(created->getViewAddress(), nullptr);
    // A second, independent mapping of the same file, opened by name.
    auto opened = std::make_unique<MemoryMappedFile>(created->getPath());
    ASSERT_NE(opened->getViewAddress(), nullptr);
    ASSERT_EQ(opened->getSize(), 4096u);

    char *a = static_cast<char *>(created->getViewAddress());
    char *b = static_cast<char *>(opened->getViewAddress());
    std::memcpy(a + 10, "hello", 5);
    EXPECT_EQ(std::string(b + 10, 5), "hello");
    // The last valid byte of 4096, written through the other view to test the opposite direction.
    b[4095] = 'Z';
    EXPECT_EQ(a[4095], 'Z');

    const std::string path = created->getPath();
    // Both mappings are gone before the file is read, so the data must have outlived them.
    created.reset();
    opened.reset();
    const std::string onDisk = readFile(path);
    ASSERT_EQ(onDisk.size(), 4096u);
    EXPECT_EQ(onDisk.substr(10, 5), "hello");
    EXPECT_EQ(onDisk[4095], 'Z');
}

TEST_F(MemoryMappedFileTest, UnlinkRemovesTheFileAndThrowsWhenItIsGone)
{
    MemoryMappedFile mapped((m_dir / "gone_").string(), 16);
    ASSERT_TRUE(fs::exists(mapped.getPath()));
    mapped.unlink();
    EXPECT_FALSE(fs::exists(mapped.getPath()));
    // The view stays usable until destruction.
    static_cast<char *>(mapped.getViewAddress())[0] = 1;

    // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
    try {
        mapped.unlink();
        FAIL() << "second unlink did not throw";
    } catch (const MemoryMappedFile::IOException &e) {
        EXPECT_EQ(e.getMessage(),
                  "Could not unlink file: " + mapped.getPath() + " --> No such file or directory");
    }
}

// The path given is that of keep.bin plus a byte 0. A system call stops reading at that byte and
// would delete keep.bin, a file the caller did not name, so unlink() must throw instead.
TEST_F(MemoryMappedFileTest, UnlinkNeverRemovesAShorterPathThanGiven)
{
    const std::string real = file("keep.bin", "data");
    std::unique_ptr<MemoryMappedFile> mapped;
    // The open fails and prints its messages; capture() is used here just to keep them out of the
    // test's output.
    capture([&] { mapped = std::make_unique<MemoryMappedFile>(real + std::string(1, '\0')); });
    EXPECT_THROW(mapped->unlink(), MemoryMappedFile::IOException);
    EXPECT_TRUE(fs::exists(real));
}

TEST(PrintLastSystemError, WritesTheTextOfErrnoOrNothing)
{
    struct Case
    {
        int code;
        const char *expected;
    };
    // 987654 is no known error number: nothing may be printed for it, not even the line end.
    for (const Case &c : {Case{ENOENT, "No such file or directory\n"}, Case{EACCES, "Permission denied\n"},
                          Case{987654, ""}}) {
        const OutputOf output = capture([&] {
            // Set inside the action, right before the call, because starting the captures may
            // itself change errno.
            errno = c.code;
            nVelmora::printLastSystemError();
        });
        EXPECT_EQ(output.out, c.expected) << c.code;
    }
}
