// SPDX-License-Identifier: GPL-3.0-or-later
// The token directory, the starter key and the directory helpers.

#include "discovery/FileTools.h"
#include "discovery/SimulationToken.h"
#include "tests/discovery/common/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Checks how the token directory, the documents folder and the starter key follow from environment
// variables, and how directories are listed and created. Each environment test puts its variables
// in place through ScopedEnvironment and then calls the function, so the value has to be looked up
// at the time of the call. Tests that touch the disk work inside a TemporaryFolder and use
// isDirectory to see what was really created. That helper goes through stat, so a link to a
// directory counts as one and a missing path is simply false.
bool isDirectory(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

TEST(TokenDirectory, ConfiguredDirectoryEndsInOneSeparator)
{
    // Only a forward slash counts as a separator: a path ending in a backslash still gets a slash
    // appended.
    const std::pair<const char *, const char *> cases[] = {
        {"/tmp/tokens", "/tmp/tokens/"},
        {"/tmp/tokens/", "/tmp/tokens/"},
        {"relative", "relative/"},
        {"/tmp/tokens\\", "/tmp/tokens\\/"},
    };
    for (const auto &[configured, expected] : cases) {
        SCOPED_TRACE(configured);
        ScopedEnvironment variable("VELMORA_SIMTOKEN_DIR", std::string(configured));
        EXPECT_EQ(getTokenDirectory(), expected);
    }
}

TEST(TokenDirectory, EmptyOrUnsetVariableFallsBackToTheDocumentsFolder)
{
    TemporaryFolder home;
    ScopedEnvironment homeVariable("HOME", home.path());
    ScopedEnvironment noDocuments("XDG_DOCUMENTS_DIR", std::nullopt);
    // An empty value and an unset variable must behave alike, so both run through the same
    // expectation.
    for (std::optional<std::string> configured : {std::optional<std::string>(""),
                                                   std::optional<std::string>()}) {
        ScopedEnvironment variable("VELMORA_SIMTOKEN_DIR", configured);
        EXPECT_EQ(getTokenDirectory(), home.path() + "/Documents/Velmora/Simulations/");
    }
    // The documents folder is created when missing; the token directory itself is not.
    EXPECT_TRUE(isDirectory(home.path() + "/Documents"));
    EXPECT_FALSE(isDirectory(home.path() + "/Documents/Velmora"));
}

TEST(TokenDirectory, DocumentsFolderComesFromXdgWhenSet)
{
    TemporaryFolder home;
    ScopedEnvironment homeVariable("HOME", home.path());
    // The trailing slash is dropped from the documents folder, so "/Docs/" is reported as "/Docs"
    // and the token path below it has no doubled slash.
    ScopedEnvironment documents("XDG_DOCUMENTS_DIR", home.path() + "/Docs/");
    ScopedEnvironment variable("VELMORA_SIMTOKEN_DIR", std::nullopt);
    EXPECT_EQ(getHomePath(), home.path() + "/Docs");
    EXPECT_EQ(getTokenDirectory(), home.path() + "/Docs/Velmora/Simulations/");
    EXPECT_TRUE(isDirectory(home.path() + "/Docs"));
}

TEST(TokenDirectory, UncreatableDocumentsFolderGivesTheErrorAndTheBareSubdirectory)
{
    TemporaryFolder home;
    ScopedEnvironment variable("VELMORA_SIMTOKEN_DIR", std::nullopt);
    // A regular file where the documents folder should be cannot become a folder.
    const std::string blocker = home.file("blocker");
    { std::ofstream(blocker) << "x"; }
    ScopedEnvironment documents("XDG_DOCUMENTS_DIR", blocker + "/Documents");
    // Called before the capture starts, so that anything this call prints stays out of the text
    // compared below.
    EXPECT_EQ(getHomePath(), "");
    testing::internal::CaptureStderr();
    const std::string directory = getTokenDirectory();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: getHomePath() failed!\n");
    // The documents folder is the empty string here, so only the fixed subdirectory remains,
    // starting at the root.
    EXPECT_EQ(directory, "/Velmora/Simulations/");
}

TEST(StarterKey, LineFeedsBecomeTwoDashes)
{
    // Each line feed is replaced on its own, so "a\n\nb\n" with its three line feeds gains six
    // dashes. A carriage return is left as it is.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, ""},
        {std::string(""), ""},
        {std::string("launcher-17"), "launcher-17"},
        {std::string("first\nsecond"), "first--second"},
        {std::string("a\n\nb\n"), "a----b--"},
        {std::string("cr\r\nlf"), "cr\r--lf"},
    };
    for (const auto &[value, expected] : cases) {
        ScopedEnvironment variable("VELMORA_SIM_STARTER_KEY", value);
        EXPECT_EQ(getStarterKey(), expected);
    }
}

TEST(DirectoryHelpers, ListDirectoryAppendsEveryEntryButDots)
{
    TemporaryFolder folder;
    { std::ofstream(folder.file("simtoken.a")) << "x"; }
    { std::ofstream(folder.file(".hidden")) << "x"; }
    ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0700), 0);

    // The list starts with an entry because results are appended, not assigned: one old name plus
    // three found ones makes four.
    std::vector<std::string> names = {"kept"};
    ASSERT_TRUE(listDirectory(folder.path(), names));
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names.front(), "kept");
    // Directory order is not defined, so the found names are sorted before comparing; the first
    // element stays out of the sort to show that it kept its place.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", ".hidden", "simtoken.a", "sub"}));

    std::vector<std::string> unchanged = {"kept"};
    EXPECT_FALSE(listDirectory(folder.file("missing"), unchanged));
    EXPECT_FALSE(listDirectory(folder.file("simtoken.a"), unchanged));
    // Neither a missing path nor a regular file may change the caller's list.
    EXPECT_EQ(unchanged, std::vector<std::string>{"kept"});
}

TEST(DirectoryHelpers, CreateDirectoryPathCreatesMissingParents)
{
    TemporaryFolder folder;
    { std::ofstream(folder.file("file")) << "x"; }
    struct Case
    {
        std::string path;
        bool result;
        // Empty means that no directory is looked for after the call.
        std::string directoryAfterwards;
    };
    // The cases share one folder and run in order: the second finds what the first created.
    const Case cases[] = {
        {folder.file("a/b/c"), true, folder.file("a/b/c")},
        {folder.file("a/b/c"), true, folder.file("a/b/c")}, // exists already
        {folder.file("d/e/"), true, folder.file("d/e")},
        {folder.file("f//g"), true, folder.file("f/g")},
        {folder.path(), true, folder.path()},
        {"/", true, "/"},
        {"", false, ""},
        {folder.file("file"), false, ""},   // a regular file is not a directory
        {folder.file("file/x"), false, ""}, // nor can it hold one
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(createDirectoryPath(c.path), c.result);
        if (!c.directoryAfterwards.empty()) {
            EXPECT_TRUE(isDirectory(c.directoryAfterwards));
        }
    }
}
