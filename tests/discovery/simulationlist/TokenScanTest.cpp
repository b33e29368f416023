// SPDX-License-Identifier: GPL-3.0-or-later
// Scans of the token directory: what is kept, what is deleted, which tokens are probed.

#include "discovery/GenericException.h"
#include "discovery/ProcessIdentity.h"
#include "discovery/SimulationTokenList.h"
#include "tests/discovery/simulationlist/LiveSimulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Each test fills a temporary token directory, refreshes a SimulationTokenList over it and checks
// which tokens are listed and which files are left. A token can be listed, left out with its file
// kept, or left out with its file deleted, and the tests pin down which case leads where. Deletion
// needs proof that the token is invalid or its simulation gone, such as a refused connection; a
// registry that is silent or out of reach proves nothing by itself. The findRegistryBy functions
// are tested on the same directory without a list object.
class TokenScan : public testing::Test
{
protected:
    ScopedTokenDirectory dir;
    // A matching starter key changes which tokens are probed, so one from the surrounding
    // environment must not reach the scans.
    ScopedEnvironment noStarterKey{"VELMORA_SIM_STARTER_KEY", std::nullopt};
    LiveSimulation live;
    ClosedPort closed;

    std::string tokenName(const std::string &pid) const { return "simtoken.sim.LAB7." + pid; }
    // A valid token of the live simulation, with changes.
    void writeLive(const std::string &pid,
                   std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes = {})
    {
        dir.write(tokenName(pid), tokenText(withChanges(validEntries(pid, live.registrySior()), changes)));
    }
    // A valid token of a simulation that has gone: its registry refuses connections.
    void writeDead(const std::string &pid,
                   std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes = {})
    {
        dir.write(tokenName(pid), tokenText(withChanges(validEntries(pid, closed.sior()), changes)));
    }
    // Sorted, so that tests can compare the set of listed pids without depending on the order of
    // the list.
    std::vector<std::string> pids(const SimulationTokenList &list) const
    {
        std::vector<std::string> result;
        for (unsigned i = 0; i < list.count(); ++i)
            result.push_back(list.getValue(i, "pid"));
        std::sort(result.begin(), result.end());
        return result;
    }
};

} // namespace

TEST_F(TokenScan, InvalidAndDeadTokensAreDeletedLiveOnesKept)
{
    writeLive("101");
    writeLive("102", {{"host", std::nullopt}});
    writeDead("103");
    SimulationTokenList list(1, 0);
    // The argument is a starter key whose token is to be probed in any case; the empty string
    // gives none.
    list.refresh("");
    EXPECT_EQ(pids(list), std::vector<std::string>{"101"});
    // The list also gives the path of the file each entry was read from.
    EXPECT_EQ(list.getValue(0, "tokenFilePath"), dir.file(tokenName("101")));
    EXPECT_TRUE(dir.exists(tokenName("101")));
    EXPECT_FALSE(dir.exists(tokenName("102")));
    EXPECT_FALSE(dir.exists(tokenName("103")));
}

TEST_F(TokenScan, VersionAndTypeFiltersKeepTheFile)
{
    struct Case
    {
        const char *name;
        // An initializer_list does not own its elements. They live as long as the cases array
        // because they are written directly in its braces; a Case returned from a helper would
        // refer to elements that are gone.
        std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes;
        std::uint32_t minimumMinor;
        std::optional<std::string> type;
        bool listed;
    };
    // The major version has to match the requested 1 exactly, while the minor version needs only
    // to reach the minimum. The minor version is compared unsigned, so "-1" becomes 4294967295 and
    // passes a minimum of 5. A token without a type fails a type filter, but without a filter each
    // type is accepted.
    const Case cases[] = {
        {"same version", {}, 0, std::nullopt, true},
        {"major version 2", {{"majorVersion", "2"}}, 0, std::nullopt, false},
        {"minor version -1 is above 5 unsigned", {{"minorVersion", "-1"}}, 5, std::nullopt, true},
        {"minor version 4 is below 5", {{"minorVersion", "4"}}, 5, std::nullopt, false},
        {"minor version 5 is enough", {{"minorVersion", "5"}}, 5, std::nullopt, true},
        {"type matches", {{"type", "board"}}, 0, std::string("board"), true},
        {"other type", {{"type", "cpu"}}, 0, std::string("board"), false},
        {"no type with a type filter", {}, 0, std::string("board"), false},
        {"any type without a filter", {{"type", "cpu"}}, 0, std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeLive("201", c.changes);
        // Whether there is a type filter is decided by the constructor used, so the list is
        // created on the heap to choose between the two at run time.
        std::unique_ptr<SimulationTokenList> list =
            c.type ? std::make_unique<SimulationTokenList>(1, c.minimumMinor, *c.type)
                   : std::make_unique<SimulationTokenList>(1, c.minimumMinor);
        list->refresh("");
        EXPECT_EQ(list->count(), c.listed ? 1u : 0u);
        // Holds for listed and filtered tokens alike: a token of another version or type is valid
        // and only of no interest to this list.
        EXPECT_TRUE(dir.exists(tokenName("201")));
    }
}

TEST_F(TokenScan, UnconvertibleRegistrySiorCountsAsDead)
{
    writeLive("301", {{"registrySIOR", "not a reference"}});
    writeLive("302", {{"registrySIOR", "IOR:zz"}});
    writeLive("303");
    SimulationTokenList list(1, 0);
    // Converting such a string fails with a CORBA exception in the client functions. The scan has
    // to absorb it and go on, or one broken token would hide the live one.
    EXPECT_NO_THROW(list.refresh(""));
    EXPECT_EQ(pids(list), std::vector<std::string>{"303"});
    EXPECT_FALSE(dir.exists(tokenName("301")));
    EXPECT_FALSE(dir.exists(tokenName("302")));
}

TEST_F(TokenScan, OnlyRegularTokenFilesAreEverDeleted)
{
    TemporaryFolder elsewhere;
    // Both targets lie outside the token directory and would be deleted as token files in it: one
    // is no token, the other names a registry that refuses the connection.
    const std::string invalidOutside = elsewhere.file("invalid");
    const std::string deadOutside = elsewhere.file("dead");
    { std::ofstream(invalidOutside) << "not a token\n"; }
    { std::ofstream(deadOutside) << tokenText(validEntries("9", closed.sior())); }
    ASSERT_EQ(::symlink(invalidOutside.c_str(), dir.file("simtoken.link.invalid").c_str()), 0);
    ASSERT_EQ(::symlink(deadOutside.c_str(), dir.file("simtoken.link.dead").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), dir.file("simtoken.link.folder").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("simtoken.folder").c_str(), 0700), 0);
    // A blocking open of a FIFO for reading waits until there is a writer, so a scan that opened
    // this one that way would hang here.
    ASSERT_EQ(::mkfifo(dir.file("simtoken.fifo").c_str(), 0600), 0);
    // These three names do not begin with "simtoken." in lower case, so the scan must not touch
    // them, whatever they contain.
    dir.write(".tmpsimtoken.LAB7.401", "half written");
    dir.write("SIMTOKEN.sim.LAB7.402", "not ours");
    dir.write("readme", "not a token");

    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(list.count(), 0u);
    for (const char *name : {"simtoken.link.invalid", "simtoken.link.dead", "simtoken.link.folder",
                             "simtoken.folder", "simtoken.fifo", ".tmpsimtoken.LAB7.401",
                             "SIMTOKEN.sim.LAB7.402", "readme"}) {
        EXPECT_TRUE(dir.exists(name)) << name;
    }
    // Following a link and changing or removing its target would be as wrong as deleting the link,
    // so the files outside are read back too.
    EXPECT_EQ(readFile(invalidOutside), "not a token\n");
    EXPECT_FALSE(readFile(deadOutside).empty());
}

TEST_F(TokenScan, MissingDirectoryGivesAnEmptyList)
{
    // Overrides the fixture's directory with a path that does not exist, until the end of the
    // test.
    ScopedEnvironment missing("VELMORA_SIMTOKEN_DIR", dir.file("missing"));
    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(list.count(), 0u);
    // Index 0 is already out of range in an empty list. The accessors answer with an empty string,
    // false or nil, where the free lookupService would throw.
    EXPECT_EQ(list.getValue(0, "pid"), "");
    EXPECT_FALSE(list.isServiceAvailable(0, "HVNameService"));
    std::vector<std::string> names;
    EXPECT_FALSE(list.collectServiceNames(0, names));
    CORBA::Object_var none = list.lookupService(0, "HVNameService");
    EXPECT_TRUE(CORBA::is_nil(none.in()));
}

TEST_F(TokenScan, EachTokenIsProbedOnceInEveryDPlusOneScans)
{
    // Twenty entries: d = 2, so one token in three is probed per scan, and the probed positions
    // move on by one per scan. Whatever position the dead token takes in the listing, its turn
    // comes within three scans.
    int survivedFirstScan = 0;
    for (int dead = 0; dead < 20; ++dead) {
        SCOPED_TRACE(dead);
        for (int i = 0; i < 20; ++i) {
            if (i == dead)
                writeDead(std::to_string(500 + i));
            else
                writeLive(std::to_string(500 + i));
        }
        const std::string deadName = tokenName(std::to_string(500 + dead));
        SimulationTokenList list(1, 0);
        int scans = 0;
        while (dir.exists(deadName) && scans < 3) {
            // The probe counter is a running total for the whole class, so only the difference
            // across one refresh says how many probes it made.
            const std::uint64_t before = SimulationTokenList::probeCount();
            list.refresh("");
            ++scans;
            const std::uint64_t probes = SimulationTokenList::probeCount() - before;
            // Taking every third of twenty positions gives 7 when starting at the first or second
            // (0, 3, ... 18) and 6 when starting at the third (2, 5, ... 17).
            EXPECT_TRUE(probes == 6 || probes == 7) << probes << " probes";
            // An unprobed dead token still looks alive.
            EXPECT_EQ(list.count(), dir.exists(deadName) ? 20u : 19u);
        }
        EXPECT_FALSE(dir.exists(deadName)) << "never probed in " << scans << " scans";
        if (scans > 1)
            ++survivedFirstScan;
        // Clears the directory for the next round. The dead token's file is normally gone by now,
        // and the failing unlink for it is ignored.
        for (int i = 0; i < 20; ++i)
            ::unlink(dir.file(tokenName(std::to_string(500 + i))).c_str());
    }
    // At least one dead token has to outlive its first scan; otherwise the rounds would never have
    // exercised the moving of the probed positions.
    EXPECT_GT(survivedFirstScan, 0);
}

TEST_F(TokenScan, MatchingStarterKeyIsProbedOnEveryScan)
{
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"given to refresh", std::nullopt},
        {"from the environment", std::string("launcher-1")},
    };
    for (const auto &[name, environment] : cases) {
        SCOPED_TRACE(name);
        ScopedEnvironment key("VELMORA_SIM_STARTER_KEY", environment);
        // Nineteen live tokens and the dead one make twenty, a number at which only one in three
        // is probed per scan. Deletion in the very first scan therefore depends on the key, not on
        // the token's position.
        for (int i = 0; i < 19; ++i)
            writeLive(std::to_string(600 + i));
        writeDead("700", {{"starterKey", "launcher-1"}});
        SimulationTokenList list(1, 0);
        // The key comes from exactly one source per case: the argument when the variable is unset,
        // the variable when the argument is empty.
        list.refresh(environment ? "" : "launcher-1");
        EXPECT_FALSE(dir.exists(tokenName("700")));
        EXPECT_EQ(list.count(), 19u);
    }
}

TEST_F(TokenScan, FindRegistryByStarterKey)
{
    LiveSimulation other;
    dir.write("simtoken.sim.LAB7.801",
              tokenText(withChanges(validEntries("801", live.registrySior()), {{"starterKey", "k1"}})));
    dir.write("simtoken.board.LAB7.802",
              tokenText(withChanges(validEntries("802", other.registrySior()),
                                    {{"starterKey", "k2"}, {"type", "board"}})));
    // An empty type means no filter, so "k2" is found with and without naming its type.
    EXPECT_EQ(findRegistryByStarterKey("k1", ""), live.registrySior());
    EXPECT_EQ(findRegistryByStarterKey("k2", ""), other.registrySior());
    EXPECT_EQ(findRegistryByStarterKey("k2", "board"), other.registrySior());
    // "k1" exists, but its token has no type, so the filter leaves nothing. No match gives an
    // empty string, not an exception.
    EXPECT_EQ(findRegistryByStarterKey("k1", "board"), "");
    EXPECT_EQ(findRegistryByStarterKey("k3", ""), "");

    dir.write("simtoken.board.LAB7.803",
              tokenText(withChanges(validEntries("803", other.registrySior()),
                                    {{"starterKey", "k1"}, {"type", "board"}})));
    try {
        // Token 803 now shares "k1" with 801. Picking either could connect the caller to the wrong
        // simulation, so the search throws.
        findRegistryByStarterKey("k1", "");
        ADD_FAILURE() << "no exception";
    } catch (const GenericException &e) {
        EXPECT_STREQ(e.what(), "Multiple token files with the same starter key found.");
    }
    // A type filter that leaves one of them resolves the ambiguity.
    EXPECT_EQ(findRegistryByStarterKey("k1", "board"), other.registrySior());
}

TEST_F(TokenScan, FindRegistryByHostAndPid)
{
    LiveSimulation other;
    dir.write("simtoken.sim.LAB7.901", tokenText(validEntries("901", live.registrySior())));
    // The same pid on two hosts: only host and pid together identify a process, and each pair must
    // lead to its own registry.
    dir.write("simtoken.sim.LAB8.901",
              tokenText(withChanges(validEntries("901", other.registrySior()), {{"host", "LAB8"}})));
    dir.write("simtoken.board.LAB7.902",
              tokenText(withChanges(validEntries("902", other.registrySior()), {{"type", "board"}})));
    const std::tuple<const char *, int, const char *, std::string> cases[] = {
        {"LAB7", 901, "", live.registrySior()},
        {"LAB8", 901, "", other.registrySior()},
        {"LAB7", 902, "", other.registrySior()},
        {"LAB7", 902, "board", other.registrySior()},
        {"LAB7", 901, "board", ""},
        {"LAB9", 901, "", ""},
        {"LAB7", 903, "", ""},
    };
    for (const auto &[host, pid, type, expected] : cases) {
        SCOPED_TRACE(std::string(host) + " " + std::to_string(pid) + " " + type);
        EXPECT_EQ(findRegistryByHostAndPid(host, pid, type), expected);
    }
}

TEST_F(TokenScan, OversizedTokenFileIsInvalidAndGone)
{
    writeLive("1001");
    const std::string big = dir.file("simtoken.x");
    { std::ofstream(big) << tokenText(validEntries("1002", live.registrySior())); }
    // Grows the file to 104857600 bytes by appending zeros. It still begins with a complete token
    // of a live registry, so the deletion below cannot come from a failed probe.
    std::filesystem::resize_file(big, 100 * 1024 * 1024);
    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(pids(list), std::vector<std::string>{"1001"});
    EXPECT_FALSE(dir.exists("simtoken.x"));
}

TEST_F(TokenScan, SilentRegistryIsLeftOutButItsTokenStays)
{
    SilentPort silent;
    writeLive("1101");
    writeDead("1102");
    // This registry accepts the connection but sends no answer. Together the three tokens show all
    // outcomes in one scan: 1101 listed, 1102 deleted, 1103 left out with its file kept.
    dir.write(tokenName("1103"), tokenText(validEntries("1103", silent.sior())));
    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(pids(list), std::vector<std::string>{"1101"});
    EXPECT_FALSE(dir.exists(tokenName("1102")));
    EXPECT_TRUE(dir.exists(tokenName("1103")));
}

namespace {

// A reference to a registry that no connection can reach: a TCP connection to a multicast address
// fails at once with "network unreachable", as one over a link that is down does.
std::string unreachableSior()
{
    startMiddleware();
    CORBA::Object_var object = stringToObject("corbaloc:iiop:1.2@224.0.0.1:4711/ServiceRegistry");
    EXPECT_FALSE(CORBA::is_nil(object.in()));
    // The corbaloc address is turned into the string form that token files carry. Building the
    // reference opens no connection; that is tried only when the scan probes it.
    return objectToString(object.in());
}

// A process id that no process has: a child that has ended and been reaped.
std::string endedPid()
{
    const pid_t child = ::fork();
    // The child leaves through _exit so that it does not run the exit handlers or flush the output
    // buffers it inherited from the test process.
    if (child == 0)
        ::_exit(0);
    // Reaping matters: an ended child keeps its process id until its parent has waited for it, and
    // until then would still look present.
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::to_string(child);
}

} // namespace

TEST_F(TokenScan, UnreachableRegistryIsLeftOutButItsTokenStays)
{
    writeLive("1201");
    // Unlike a refused connection, an unreachable network does not show whether the simulation
    // runs, and its host entry does not let the process be checked here.
    dir.write(tokenName("1202"), tokenText(validEntries("1202", unreachableSior())));
    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(pids(list), std::vector<std::string>{"1201"});
    EXPECT_TRUE(dir.exists(tokenName("1202"))) << "a simulation out of reach is not gone";
    // Every later scan too.
    list.refresh("");
    EXPECT_TRUE(dir.exists(tokenName("1202")));
}

TEST_F(TokenScan, UnreachableRegistryOfAProcessGoneFromThisHostIsDeleted)
{
    const std::string pid = endedPid();
    // With this computer as host the process table can settle what the network could not: the pid
    // is gone, so the token is deleted.
    dir.write(tokenName(pid), tokenText(withChanges(validEntries(pid, unreachableSior()), {{"host", currentComputerName()}})));
    // The same process id on another host says nothing about it.
    dir.write(tokenName("1301"), tokenText(validEntries("1301", unreachableSior())));
    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(list.count(), 0u);
    EXPECT_FALSE(dir.exists(tokenName(pid)));
    EXPECT_TRUE(dir.exists(tokenName("1301")));
}

TEST_F(TokenScan, UnreachableRegistryOfAProcessAliveOnThisHostStays)
{
    // The test's own process id is certain to be alive during the scan.
    const std::string pid = std::to_string(::getpid());
    dir.write(tokenName(pid), tokenText(withChanges(validEntries(pid, unreachableSior()), {{"host", currentComputerName()}})));
    SimulationTokenList list(1, 0);
    list.refresh("");
    EXPECT_EQ(list.count(), 0u);
    // A running process outweighs the failed connection: the simulation is not listed for now, but
    // its token stays for later scans.
    EXPECT_TRUE(dir.exists(tokenName(pid)));
}
