// SPDX-License-Identifier: GPL-3.0-or-later
// The process's own registry: publication of its token, withdrawal and destruction.

#include "discovery/FileTools.h"
#include "discovery/ProcessIdentity.h"
#include "discovery/ServiceRegistry.h"
#include "discovery/ServiceRegistryClient.h"
#include "tests/discovery/common/BrokerTestSupport.h"
#include "tests/discovery/common/TokenTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Keys of a token file in the order of its lines.
std::vector<std::string> keysInFileOrder(const std::string &path)
{
    std::istringstream lines(readFile(path));
    std::vector<std::string> keys;
    std::string line;
    // A line without " = " is taken whole, so a value that spilled onto a second line shows up as
    // an extra key and fails the comparison.
    while (std::getline(lines, line))
        keys.push_back(line.substr(0, line.find(" = ")));
    return keys;
}

// Destroys the process registry even when a test fails half-way.
struct ProcessRegistryCleanup
{
    // Tests declare this after their token directory, so it runs first, while the folder and its
    // environment variable still exist. After an explicit destroyProcessRegistry it has nothing
    // left to do.
    ~ProcessRegistryCleanup() { destroyProcessRegistry(); }
};

} // namespace

TEST(ProcessRegistry, PublishesItsTokenAndWithdrawsIt)
{
    ScopedTokenDirectory dir;
    // The line break is deliberate: a token file holds one entry per line, so a raw '\n' in a
    // value would break its format.
    ScopedEnvironment key("VELMORA_SIM_STARTER_KEY", std::string("line one\nline two"));
    ProcessRegistryCleanup cleanup;

    // With true the token file is written during creation, so no storeToken call is needed here.
    ServiceRegistry *registry = createProcessRegistry(true);
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(getProcessRegistry(), registry);

    // The parts are a fixed word, the registry's type, the computer and the pid. A registry
    // created without a type uses "sim" here, although its token's type() is empty, as the last
    // test shows.
    const std::string name =
        "simtoken.sim." + currentComputerName() + "." + std::to_string(::getpid());
    EXPECT_EQ(registry->getTokenFilePath(), dir.file(name));
    EXPECT_EQ(keysInFileOrder(dir.file(name)),
              (std::vector<std::string>{"description", "host", "majorVersion", "minorVersion", "path",
                                        "pid", "registrySIOR", "startTime", "starterKey", "user"}));

    SimulationToken token;
    ASSERT_TRUE(readSimulationToken(dir.file(name), token));
    EXPECT_TRUE(token.isValid());
    EXPECT_EQ(token.pid(), ::getpid());
    EXPECT_EQ(token.getValue("majorVersion"), "1");
    EXPECT_EQ(token.getValue("minorVersion"), "0");
    EXPECT_EQ(token.description(), "Stratavis simulator");
    // Each line break is stored as "--", which keeps the entry on one line.
    EXPECT_EQ(token.starterKey(), "line one--line two");
    EXPECT_EQ(token.path(), currentExecutablePath());
    EXPECT_EQ(token.user(), currentUserName());
    EXPECT_EQ(token.registrySIOR(), registry->getSIOR());
    EXPECT_EQ(token.startTime().size(), 24u); // "Wed Jun 30 21:49:08 1993"
    // The reference is taken from the file, so this follows the way another process would find and
    // reach the registry.
    EXPECT_TRUE(isSiorAliveStrict(token.registrySIOR()));

    // Withdrawal removes the file and makes the object unreachable, but the registry itself lives
    // on until it is destroyed. The token read earlier is a separate object, so its reference can
    // still be probed.
    withdrawProcessRegistry();
    EXPECT_FALSE(dir.exists(name));
    EXPECT_FALSE(isSiorAliveStrict(token.registrySIOR()));
    EXPECT_EQ(getProcessRegistry(), registry);

    destroyProcessRegistry();
    EXPECT_EQ(getProcessRegistry(), nullptr);
    destroyProcessRegistry(); // nothing left to destroy
}

TEST(ProcessRegistry, TypedRegistryStoresOnDemandUnderItsType)
{
    ScopedTokenDirectory dir;
    ProcessRegistryCleanup cleanup;

    ServiceRegistry *registry = createProcessRegistry(std::string("board"), false);
    ASSERT_NE(registry, nullptr);
    // The path stays empty until the token has been stored.
    EXPECT_EQ(registry->getTokenFilePath(), "");
    EXPECT_EQ(registry->getToken().type(), "board");
    // Looking at the whole directory, not just for the expected name, shows that creation with
    // false wrote no file under any name.
    std::vector<std::string> entries;
    ASSERT_TRUE(listDirectory(dir.path(), entries));
    EXPECT_TRUE(entries.empty());

    // Set before storeToken, so that the value is part of the file read back below.
    registry->setTokenValue("description", "second board");
    registry->storeToken();
    const std::string name =
        "simtoken.board." + currentComputerName() + "." + std::to_string(::getpid());
    EXPECT_EQ(registry->getTokenFilePath(), dir.file(name));
    SimulationToken token;
    ASSERT_TRUE(readSimulationToken(dir.file(name), token));
    EXPECT_EQ(token.type(), "board");
    EXPECT_EQ(token.description(), "second board");

    // Destruction removes the token file as well, without a withdrawal before it.
    destroyProcessRegistry();
    EXPECT_FALSE(dir.exists(name));
}

TEST(ProcessRegistry, SecondCreationKeepsTheFirstRegistry)
{
    ScopedTokenDirectory dir;
    ProcessRegistryCleanup cleanup;
    ServiceRegistry *first = createProcessRegistry(false);
    // Capturing begins after the first creation, so the exact comparison covers only what the
    // second one prints.
    testing::internal::CaptureStderr();
    EXPECT_EQ(createProcessRegistry(std::string("other"), true), first);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: the process registry exists already; it is kept\n");
    // The type "other" of the second request was not applied to the registry that was kept.
    EXPECT_EQ(first->getToken().type(), "");
}
