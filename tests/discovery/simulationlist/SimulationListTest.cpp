// SPDX-License-Identifier: GPL-3.0-or-later
// The list of simulations offering a name service, and the name-service wrappers it hands out.

#include "discovery/SimulationList.h"
#include "tests/discovery/simulationlist/LiveSimulation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace nVelmora;
using namespace discoverytest;

namespace {

// Each test writes token files into a temporary directory and lets a SimulationList scan it, in
// the constructor or through refresh(). A token counts as live or dead by the registry SIOR
// written into it: the one of "live" answers, the one of "closed" refuses the connection. The
// tests then check the entries, the files left behind and the name-service wrappers obtained from
// the list. Tokens have to be written before the scan that should see them, since the list does
// not follow the directory by itself.
class SimulationListTest : public testing::Test
{
protected:
    ScopedTokenDirectory dir;
    // Keeps a starter key set in the surrounding environment from influencing the scans.
    ScopedEnvironment noStarterKey{"VELMORA_SIM_STARTER_KEY", std::nullopt};
    LiveSimulation live;
    ClosedPort closed;

    // Writes a valid token for the given pid and registry, then applies the changes; a change to
    // std::nullopt leaves the entry without a value. The pid is part of the file name, so writing
    // the same pid again replaces the token.
    void write(const std::string &pid, const std::string &sior,
               std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes = {})
    {
        dir.write("simtoken.sim.LAB7." + pid, tokenText(withChanges(validEntries(pid, sior), changes)));
    }
};

} // namespace

TEST_F(SimulationListTest, ConstructionKeepsTheOneLiveSimulation)
{
    write("101", live.registrySior(), {{"starterKey", "k"}, {"user", "ann"}});
    write("102", live.registrySior(), {{"host", std::nullopt}});
    write("103", closed.sior());
    // Of the three tokens only 101 may remain: 102 has no host and is invalid, 103 names a
    // registry that refuses the connection. Both of those files are deleted as well.
    SimulationList list(1, 0);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.pid(0), 101);
    EXPECT_EQ(list.path(0), "/opt/sim/bin/sim");
    EXPECT_EQ(list.user(0), "ann");
    EXPECT_EQ(list.host(0), "LAB7");
    EXPECT_EQ(list.startTime(0), "Wed Jun 30 21:49:08 1993");
    EXPECT_EQ(list.description(0), "Stratavis simulator");
    EXPECT_EQ(list.starterKey(0), "k");
    EXPECT_EQ(list.registrySIOR(0), live.registrySior());
    EXPECT_TRUE(dir.exists("simtoken.sim.LAB7.101"));
    EXPECT_FALSE(dir.exists("simtoken.sim.LAB7.102"));
    EXPECT_FALSE(dir.exists("simtoken.sim.LAB7.103"));

    // With one entry, 1 is just past the end and -1 below the start. The getters answer such an
    // index with 0, an empty string or a null pointer instead of failing.
    for (int index : {1, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(list.pid(index), 0);
        for (const std::string &text : {list.path(index), list.user(index), list.host(index),
                                        list.startTime(index), list.description(index),
                                        list.starterKey(index), list.registrySIOR(index)})
            EXPECT_EQ(text, "");
        EXPECT_EQ(list.getNameService(index), nullptr);
    }
}

TEST_F(SimulationListTest, SimulationWithoutNameServiceIsDroppedButItsFileStays)
{
    // This registry answers but offers no "HVNameService". Its tokens are valid and alive, so they
    // are only left out of the list, while their files must stay.
    LiveSimulation bare(false);
    write("201", bare.registrySior());
    write("202", live.registrySior());
    write("203", bare.registrySior());
    SimulationList list(1, 0);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.pid(0), 202);
    EXPECT_TRUE(dir.exists("simtoken.sim.LAB7.201"));
    EXPECT_TRUE(dir.exists("simtoken.sim.LAB7.203"));
}

TEST_F(SimulationListTest, RefreshSeesNewSimulations)
{
    SimulationList list(1, 0);
    EXPECT_EQ(list.count(), 0);
    write("301", live.registrySior());
    // The constructor scanned an empty directory; the token written since then shows up only
    // through this call.
    list.refresh();
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.pid(0), 301);
}

TEST_F(SimulationListTest, NameServiceIsCachedAndCallsItsSimulation)
{
    write("401", live.registrySior());
    SimulationList list(1, 0);
    ASSERT_EQ(list.count(), 1);
    HVNameServiceTransportLayer::NameService *nameService = list.getNameService(0);
    ASSERT_NE(nameService, nullptr);
    // The same pointer comes back for the same entry. The list keeps the wrapper, so the caller
    // must not delete it.
    EXPECT_EQ(list.getNameService(0), nameService);
    EXPECT_TRUE(nameService->isAliveStrict());
    // Without an argument getSIOR gives the reference of the name service itself; with a name it
    // asks the service for that entry.
    EXPECT_EQ(nameService->getSIOR(), live.nameService().sior());

    EXPECT_EQ(nameService->getSIOR("vlmExtApps"), "IOR:extapps");
    EXPECT_EQ(nameService->getErrorCode(), 0);
    EXPECT_EQ(nameService->getSIOR("unknown"), "");
    // The service's own error code comes through next to the empty result, so a caller can tell an
    // unknown name from a broken connection, which gives -1.
    EXPECT_EQ(nameService->getErrorCode(), 7);

    std::vector<std::string> names = {"a", "b"};
    // The vector travels both ways. Two names give 100 + 2 = 102, and the selector comes back in
    // front of them, so both arguments reached the servant and its changed list returned.
    EXPECT_EQ(nameService->collectObjects("sel", names), 102u);
    EXPECT_EQ(names, (std::vector<std::string>{"sel", "a", "b"}));
    EXPECT_EQ(nameService->getErrorCode(), 3);
    std::vector<std::string> none;
    EXPECT_EQ(nameService->collectObjects("", none), 100u);
    EXPECT_EQ(none, std::vector<std::string>{""});

    nameService->clearErrorCode();
    EXPECT_EQ(nameService->getErrorCode(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The wrapper's code reads 0 at once, but the servant may handle the call later, so its
    // counter is polled for up to five seconds. If the call never arrives, the check after the
    // loop fails with 0.
    while (live.nameService().servant().clears() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(live.nameService().servant().clears(), 1);
}

TEST_F(SimulationListTest, NameServiceOfAGoneSimulationFailsWithMinusOne)
{
    write("501", live.registrySior());
    SimulationList list(1, 0);
    // The wrapper has to be fetched while the service still runs; the calls below then meet an
    // object that has gone.
    HVNameServiceTransportLayer::NameService *nameService = list.getNameService(0);
    ASSERT_NE(nameService, nullptr);
    live.nameService().deactivate();
    EXPECT_EQ(nameService->getSIOR("vlmExtApps"), "");
    // Broker failures are not thrown by the wrapper: they turn into an empty or zero result with
    // code -1, and the vector passed in stays unchanged.
    EXPECT_EQ(nameService->getErrorCode(), -1);
    std::vector<std::string> names = {"kept"};
    EXPECT_EQ(nameService->collectObjects("sel", names), 0u);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_EQ(nameService->getErrorCode(), -1);
    EXPECT_FALSE(nameService->isAliveStrict());
    EXPECT_FALSE(nameService->isAlive());
    EXPECT_EQ(nameService->getErrorCode(), -1);
}

TEST_F(SimulationListTest, UnusableNameServiceGivesNullAndIsTriedAgain)
{
    // "HVNameService" is offered, but the object behind it is not a name service.
    LiveSimulation odd(false);
    // The registry is offered under the name of a name service. The name is available, so the
    // simulation is listed, but no wrapper can be made for an object of another type.
    odd.registry().servant().add(odd.registry().reference(), "HVNameService");
    write("601", odd.registrySior());
    SimulationList list(1, 0);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.getNameService(0), nullptr);

    odd.registry().servant().add(live.nameService().reference(), "HVNameService");
    // No refresh lies between the two calls: a null result is not cached, so the replaced object
    // is found at once.
    HVNameServiceTransportLayer::NameService *nameService = list.getNameService(0);
    ASSERT_NE(nameService, nullptr);
    EXPECT_EQ(nameService->getSIOR("vlmExtApps"), "IOR:extapps");
    odd.registry().servant().removeName("HVNameService");
}

TEST_F(SimulationListTest, WrapperFactoryRejectsWhatIsNotANameService)
{
    const std::pair<const char *, std::string> cases[] = {
        {"empty", ""},
        {"malformed", "IOR:zz"},
        {"nil", nilSior()},
        {"a registry", live.registrySior()},
        {"refused connection", closed.sior()},
    };
    for (const auto &[name, sior] : cases) {
        SCOPED_TRACE(name);
        // fromSIOR hands the wrapper over to the caller, unlike getNameService, so the result is
        // held in a unique_ptr.
        std::unique_ptr<HVNameServiceTransportLayer::NameService> wrapper(
            HVNameServiceTransportLayer::NameService::fromSIOR(sior));
        EXPECT_EQ(wrapper, nullptr);
    }
}

TEST_F(SimulationListTest, FindSimulationByStarterKey)
{
    LiveSimulation other;
    write("701", live.registrySior(), {{"starterKey", "k1"}});
    write("702", other.registrySior(), {{"starterKey", "k2"}});
    SimulationList list(1, 0);
    ASSERT_EQ(list.count(), 2);
    // The two tokens are written almost together and the list is ordered by publication time, so
    // the index of "k2" is looked up and not assumed.
    const int k2 = list.starterKey(0) == "k2" ? 0 : 1;

    const std::pair<std::optional<std::string>, int> cases[] = {
        {std::nullopt, -1}, {std::string(""), -1}, {std::string("k3"), -1}, {std::string("k2"), k2}};
    for (const auto &[key, expected] : cases) {
        // Set after the list was built, so the key must be read when the search is called. An
        // unset, empty or unknown key gives -1.
        ScopedEnvironment environment("VELMORA_SIM_STARTER_KEY", key);
        EXPECT_EQ(list.findSimulationByStarterKey(), expected);
    }
}

namespace {

// Sets a token file's modification time, the time the scan takes as its publication.
void publishedAt(const std::string &path, std::time_t seconds)
{
    // The first element is the access time, the second the modification time.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace

TEST_F(SimulationListTest, MostRecentlyPublishedSimulationComesFirst)
{
    LiveSimulation other;
    write("201", live.registrySior());
    write("202", other.registrySior());
    const std::time_t now = std::time(nullptr);
    // The second case swaps the times, so an order that came from file names or the directory
    // listing would fail one of the two. With now - 60 and now - 10, token 202 is newer and must
    // come first.
    const std::pair<std::time_t, std::time_t> cases[] = {{now - 60, now - 10}, {now - 10, now - 60}};
    for (const auto &[first, second] : cases) {
        publishedAt(dir.file("simtoken.sim.LAB7.201"), first);
        publishedAt(dir.file("simtoken.sim.LAB7.202"), second);
        SimulationList list(1, 0);
        ASSERT_EQ(list.count(), 2);
        EXPECT_EQ(list.pid(0), first > second ? 201 : 202);
        EXPECT_EQ(list.pid(1), first > second ? 202 : 201);
        // The order holds from one scan to the next.
        list.refresh();
        EXPECT_EQ(list.pid(0), first > second ? 201 : 202);
    }
}

// Registries that take a connection and never answer are skipped for now, all of them within
// about one probe time-out, and their tokens stay: the simulation may be held in a debugger.
TEST_F(SimulationListTest, SilentRegistriesAreSkippedTogetherAndKept)
{
    constexpr int SILENT = 6;
    std::vector<std::unique_ptr<SilentPort>> silent;
    for (int i = 0; i < SILENT; ++i) {
        silent.push_back(std::make_unique<SilentPort>());
        write(std::to_string(300 + i), silent.back()->sior());
    }
    write("399", live.registrySior());

    const auto start = std::chrono::steady_clock::now();
    SimulationList list(1, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Only the answering simulation is left, so each silent registry was really probed in this
    // scan and not just assumed alive.
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.pid(0), 399);
    // One after the other they would take SILENT seconds at least.
    EXPECT_LT(took, std::chrono::milliseconds(SILENT * 1000 - 1500));
    for (int i = 0; i < SILENT; ++i)
        EXPECT_TRUE(dir.exists("simtoken.sim.LAB7." + std::to_string(300 + i))) << i;

    // Asked again at the next scan, still without deleting anything.
    list.refresh();
    EXPECT_EQ(list.count(), 1);
    for (int i = 0; i < SILENT; ++i)
        EXPECT_TRUE(dir.exists("simtoken.sim.LAB7." + std::to_string(300 + i))) << i;
}
