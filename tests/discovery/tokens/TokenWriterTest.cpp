// SPDX-License-Identifier: GPL-3.0-or-later
// Writing token files: name, format, temporary file and rename, failures.

#include "discovery/SimulationToken.h"
#include "tests/discovery/common/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Checks the writer from the file names it derives to what is left on disk when a step fails. A
// token built by tokenOf goes to writeSimulationToken, which creates the directory if needed,
// writes a temporary file there and renames it to the final name. The tests then read the file
// back or compare its text, and capture standard error where a message is expected. A failure to
// store gives an empty path, whereas a failed rename still gives the final one. Tokens from
// tokenOf carry entries only; nothing here validates them before writing.
SimulationToken tokenOf(const TokenEntries &entries)
{
    SimulationToken token;
    for (const auto &[key, value] : entries)
        token.setValue(key, value);
    return token;
}

} // namespace

TEST(TokenWriter, FileNameFollowsTypeHostAndPid)
{
    // An empty type falls back to "sim" in the final name. The temporary name leaves the type out,
    // so one host and pid share a single temporary name whatever the type.
    const std::pair<TokenEntries, const char *> cases[] = {
        {validEntries(), "simtoken.sim.LAB7.2816"},
        {withChanges(validEntries(), {{"type", "board"}}), "simtoken.board.LAB7.2816"},
        {withChanges(validEntries(), {{"type", ""}}), "simtoken.sim.LAB7.2816"},
    };
    for (const auto &[entries, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tokenFileName(tokenOf(entries)), name);
        EXPECT_EQ(temporaryTokenFileName(tokenOf(entries)), ".tmpsimtoken.LAB7.2816");
    }
}

TEST(TokenWriter, WritesEveryKeyInByteOrderAndRenames)
{
    ScopedTokenDirectory dir;
    const TokenEntries entries = withChanges(validEntries(), {{"type", "board"}});
    const std::string path = writeSimulationToken(dir.directory(), tokenOf(entries));
    EXPECT_EQ(path, dir.file("simtoken.board.LAB7.2816"));
    // Byte order puts capitals before small letters: startTime comes before starterKey because "T"
    // sorts before "e" after the common "start". An empty value keeps its line, so the key is
    // still present when the file is read back.
    EXPECT_EQ(readFile(path), "description = Stratavis simulator\n"
                              "host = LAB7\n"
                              "majorVersion = 1\n"
                              "minorVersion = 0\n"
                              "path = /opt/sim/bin/sim\n"
                              "pid = 2816\n"
                              "registrySIOR = IOR:00\n"
                              "startTime = Wed Jun 30 21:49:08 1993\n"
                              "starterKey = \n"
                              "type = board\n"
                              "user = tester\n");
    EXPECT_FALSE(dir.exists(".tmpsimtoken.LAB7.2816"));

    SimulationToken back;
    ASSERT_TRUE(readSimulationToken(path, back));
    EXPECT_TRUE(back.isValid());
    TokenEntries read = back.entries();
    // Reading adds the path, which the writer was never given, so it is removed before the
    // comparison.
    read.erase("tokenFilePath");
    EXPECT_EQ(read, entries);
}

TEST(TokenWriter, ReplacesAnEarlierTokenAndCreatesTheDirectory)
{
    ScopedTokenDirectory dir;
    // Neither "a" nor "b" exists yet, so the first write has to create both levels.
    const std::string nested = dir.file("a/b/");
    ASSERT_FALSE(writeSimulationToken(nested, tokenOf(validEntries())).empty());
    const std::string path =
        writeSimulationToken(nested, tokenOf(withChanges(validEntries(), {{"user", "second"}})));
    // Type, host and pid are unchanged, so the second token gets the same name and takes the place
    // of the first.
    EXPECT_EQ(path, dir.file("a/b/simtoken.sim.LAB7.2816"));
    SimulationToken back;
    ASSERT_TRUE(readSimulationToken(path, back));
    EXPECT_EQ(back.user(), "second");
}

TEST(TokenWriter, LineBreaksInValuesCannotForgeEntries)
{
    ScopedTokenDirectory dir;
    // A raw line feed in the description would put "registrySIOR = IOR:forged" on a line of its
    // own, to be read as an entry. Line feed and carriage return therefore each become two dashes,
    // and the equals sign left in the value is harmless because only the first one on a line
    // splits it.
    const std::string path = writeSimulationToken(
        dir.directory(),
        tokenOf(withChanges(validEntries(), {{"description", "two\nregistrySIOR = IOR:forged\r"}})));
    SimulationToken back;
    ASSERT_TRUE(readSimulationToken(path, back));
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(back.registrySIOR(), "IOR:00");
    EXPECT_EQ(back.description(), "two--registrySIOR = IOR:forged--");
}

TEST(TokenWriter, KeysThatCannotBeReadBackAreLeftOutWithAnError)
{
    ScopedTokenDirectory dir;
    SimulationToken token = tokenOf(validEntries());
    // Stored as "a=b = x", this would come back as key "a" with the value "b = x".
    token.setValue("a=b", "x");
    token.setValue("tokenFilePath", "/not/stored");
    testing::internal::CaptureStderr();
    const std::string path = writeSimulationToken(dir.directory(), token);
    // Only the key with the equals sign is reported; tokenFilePath is left out silently, since
    // reading sets it anyway.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: simulation token key \"a=b\" cannot be stored; entry left out\n");
    EXPECT_EQ(readFile(path), tokenText(validEntries()));
}

TEST(TokenWriter, UnwritableDirectoryReportsAndPublishesNothing)
{
    ScopedTokenDirectory dir;
    { std::ofstream(dir.file("blocker")) << "x"; }
    // A regular file stands where the directory should be, so no folder can be created there and
    // no temporary file opened.
    const std::string directory = dir.file("blocker") + "/";
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeSimulationToken(directory, tokenOf(validEntries())), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: unable to store simulation token in " + directory +
                  ".tmpsimtoken.LAB7.2816\n");
}

TEST(TokenWriter, FailedRenameReportsAndRemovesTheTemporaryFile)
{
    ScopedTokenDirectory dir;
    // A non-empty directory at the final path can be neither deleted nor replaced by a file.
    ASSERT_EQ(::mkdir(dir.file("simtoken.sim.LAB7.2816").c_str(), 0700), 0);
    dir.write("simtoken.sim.LAB7.2816/inside", "x");
    testing::internal::CaptureStderr();
    const std::string path = writeSimulationToken(dir.directory(), tokenOf(validEntries()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: unable to move " + dir.file(".tmpsimtoken.LAB7.2816") + " to " +
                  dir.file("simtoken.sim.LAB7.2816") + "\n");
    // The final path is returned although the move failed, so here the message on standard error
    // is what tells the failure.
    EXPECT_EQ(path, dir.file("simtoken.sim.LAB7.2816"));
    EXPECT_FALSE(dir.exists(".tmpsimtoken.LAB7.2816"));
    EXPECT_TRUE(dir.exists("simtoken.sim.LAB7.2816/inside"));
}

TEST(TokenWriter, LinkUnderTheTemporaryNameIsNotFollowed)
{
    ScopedTokenDirectory dir;
    TemporaryFolder elsewhere;
    const std::string victim = elsewhere.file("victim");
    { std::ofstream(victim) << "precious"; }
    // The link occupies the exact name the writer is about to use; writing through it would
    // overwrite the file it points to.
    ASSERT_EQ(::symlink(victim.c_str(), dir.file(".tmpsimtoken.LAB7.2816").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(writeSimulationToken(dir.directory(), tokenOf(validEntries())), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: unable to store"),
              std::string::npos);
    EXPECT_EQ(readFile(victim), "precious");
}

// The token holds the broker address that drives the simulation: only its user may read it.
TEST(TokenWriter, TokenFilesAndCreatedFoldersAreTheOwnersOnlyWhateverTheUmask)
{
    ScopedTokenDirectory dir;
    // The umask belongs to the whole process, so it is put back before the first assertion that
    // could leave the test early. With 0 it removes nothing, and any permission asked for too
    // widely would show.
    const mode_t previous = ::umask(0);
    const std::string nested = dir.file("new/Velmora/Simulations/");
    const std::string path = writeSimulationToken(nested, tokenOf(validEntries()));
    ::umask(0777 & ~0100); // leaves even the owner nothing but search rights
    // The mask is now 0677, which cuts a requested 0700 to 0100 and a requested 0600 to 0. The
    // modes expected below are reached only if they are set explicitly after creation.
    const std::string second = writeSimulationToken(dir.file("other/"), tokenOf(validEntries()));
    ::umask(previous);

    const auto modeOf = [](const std::string &file) {
        // Zeroed, so that a failed lstat yields mode 0 and the comparison fails too. lstat is used
        // because a link at the path should be judged itself, not its target.
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
        return info.st_mode & 07777;
    };
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(modeOf(path), 0600u);
    for (const char *folder : {"new", "new/Velmora", "new/Velmora/Simulations", "other"})
        EXPECT_EQ(modeOf(dir.file(folder)), 0700u) << folder;
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(modeOf(second), 0600u);
    // A folder that was there already keeps its mode.
    EXPECT_EQ(modeOf(dir.path()), 0700u);
}
