// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge whose session stops relaying while the simulation itself answers: its reconnection
// after a checkpoint fails once, or the simulation has dropped one of its output mailboxes or
// unregistered it while it was silent (as after a network outage). The bridge says so, opens a
// fresh session and relays both ways again.

#include "RelayFixture.h"

#include "HVNameServicePhysicalLayer.hh"
#include "SRC/client/TestGate.h"
#include "Velmora.hh"
#include "VelmoraSimControl.hh"
#include "discovery/Middleware.h"
#include "discovery/ServiceRegistryClient.h"
#include "discovery/SimulationList.h"
#include "extapps/ExtAppsClient.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/extapps/common/BoardSimSession.h"

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace relaytest {
namespace {

const char *const LOST_CONNECTION_TEXT = "FATAL ERROR: Lost connection to simulation during Checkpoint Restore procedure.";

// Relaying both ways must resume within this time of the failure; the waits add a little for the
// test's own reading of the streams on a loaded machine.
constexpr auto RECOVERY = 2s;
constexpr auto READING_MARGIN = 500ms;

const char *const REPORT_CONNECTION = "PINRELAY_REPORT_CONNECTION";

std::string incompleteLine(const std::string &what)
{
    return "Connection to simulation incomplete (" + what + "); connecting again.";
}

// Stands in for a simulation's name service whose first answer fails: the broker call fails, or
// it names no object. On that call it puts the real service back in the registry; later calls
// are the real one's.
class FailingOnceNameService : public POA_HVNameServicePhysicalLayer::NameService
{
public:
    FailingOnceNameService(Velmora::ServiceRegistry_ptr registry, HVNameServicePhysicalLayer::NameService_ptr real,
                           bool throws)
        : m_registry(Velmora::ServiceRegistry::_duplicate(registry)),
          m_real(HVNameServicePhysicalLayer::NameService::_duplicate(real)),
          m_throws(throws)
    {
    }

    void clearErrorCode() override { m_real->clearErrorCode(); }
    char *getSIOR(const char *objectName, CORBA::Long &errorCode) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_failedAt) {
                m_registry->add(m_real.in(), "HVNameService");
                m_failedAt = Clock::now();
                m_failed.notify_all();
                if (m_throws)
                    throw CORBA::TRANSIENT(0, CORBA::COMPLETED_NO);
                errorCode = 1;
                return CORBA::string_dup("");
            }
        }
        return m_real->getSIOR(objectName, errorCode);
    }
    CORBA::ULong collectObjects(const char *selector, HVNameServicePhysicalLayer::StringList &objectNames,
                                CORBA::Long &errorCode) override
    {
        return m_real->collectObjects(selector, objectNames, errorCode);
    }

    // When the failing answer was given; nothing when none was asked for in time.
    std::optional<Clock::time_point> waitUntilFailed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_failed.wait_for(lock, DEADLINE, [this] { return m_failedAt.has_value(); });
        return m_failedAt;
    }

private:
    Velmora::ServiceRegistry_var m_registry;
    HVNameServicePhysicalLayer::NameService_var m_real;
    const bool m_throws;
    std::mutex m_mutex; // guards m_failedAt
    std::condition_variable m_failed;
    std::optional<Clock::time_point> m_failedAt;
};

class RelayRecoveryTest : public RelayTest
{
protected:
    // The reference of the test's BoardSim's registry, as its token names it; empty when not found.
    std::string registrySIOR()
    {
        testsupport::ScopedEnvironment tokens("VELMORA_SIMTOKEN_DIR", m_tokens);
        nVelmora::SimulationList list(1, 0);
        return list.count() == 1 ? list.registrySIOR(0) : std::string();
    }

    Velmora::ServiceRegistry_ptr simulationRegistry()
    {
        const std::string sior = registrySIOR();
        if (sior.empty())
            return Velmora::ServiceRegistry::_nil();
        CORBA::Object_var object = nVelmora::stringToObject(sior);
        return Velmora::ServiceRegistry::_narrow(object.in());
    }

    // The simulation's control service, found through its registry.
    VelmoraSimControl::Server_ptr controlServer()
    {
        const std::string sior = registrySIOR();
        if (sior.empty())
            return VelmoraSimControl::Server::_nil();
        CORBA::Object_var object = nVelmora::lookupService(sior, "SimControl");
        return VelmoraSimControl::Server::_narrow(object.in());
    }

    // Holds the simulation (SIGSTOP) until the bridge has noticed that it is silent.
    void silenceUntilTheBridgeNotices()
    {
        const std::size_t errMark = relay().err().mark();
        ::kill(simulation().pid(), SIGSTOP);
        struct Resume
        {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{simulation().pid()};
        ASSERT_TRUE(relay().err().waitForExactLineSince(errMark, "test gate silent reached", DEADLINE)) << dump();
    }

    // Waits until `line` is in `log` after `mark`, at the latest at `bound`.
    static bool seenBy(StreamLog &log, std::size_t mark, const std::string &line, Clock::time_point bound)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - Clock::now());
        return log.waitForExactLineSince(mark, line, std::max(left, std::chrono::milliseconds(0)));
    }

    void expectRelayingBothWays(std::uint32_t value)
    {
        const std::size_t mark = simulation().trace().mark();
        ASSERT_TRUE(relay().sendLine("4:$" + hex(value)));
        EXPECT_TRUE(simulation().trace().waitForExactLineSince(mark, postedLine(4, value), DEADLINE)) << dump();
        ASSERT_TRUE(simulation().command("out 1 " + std::to_string(value)));
        EXPECT_TRUE(relay().out().waitForExactLine(outputLine(1, value), DEADLINE)) << dump();
    }
};

struct NameServiceFault
{
    const char *name;
    bool throws; // the broker call fails; otherwise the answer names no object
};

void PrintTo(const NameServiceFault &fault, std::ostream *out)
{
    *out << fault.name;
}

class RelayReconnectionFailsTest : public RelayRecoveryTest, public ::testing::WithParamInterface<NameServiceFault>
{
};

TEST_P(RelayReconnectionFailsTest, OnceAtACheckpointsEndAndTheBridgeRelaysAgainWithinTwoSeconds)
{
    startConnected();
    ASSERT_TRUE(relay().sendLine("3:$5"));
    ASSERT_TRUE(simulation().trace().waitForExactLine(postedLine(3, 5), DEADLINE)) << dump();

    Velmora::ServiceRegistry_var registry = simulationRegistry();
    ASSERT_FALSE(CORBA::is_nil(registry.in()));
    CORBA::Object_var realObject = registry->lookup("HVNameService");
    HVNameServicePhysicalLayer::NameService_var real = HVNameServicePhysicalLayer::NameService::_narrow(realObject.in());
    ASSERT_FALSE(CORBA::is_nil(real.in()));
    auto *failing = new FailingOnceNameService(registry.in(), real.in(), GetParam().throws);
    nVelmora::activateServant(failing);
    struct Withdraw
    {
        FailingOnceNameService *servant;
        ~Withdraw()
        {
            nVelmora::deactivateServant(servant);
            servant->_remove_ref();
        }
    } withdraw{failing};
    CORBA::Object_var failingReference = failing->_this();
    registry->add(failingReference.in(), "HVNameService");

    const std::size_t mark = simulation().trace().mark();
    const std::size_t outMark = relay().out().mark();
    const std::size_t errMark = relay().err().mark();
    ASSERT_TRUE(simulation().command("checkpoint broken"));
    const std::optional<Clock::time_point> failedAt = failing->waitUntilFailed();
    ASSERT_TRUE(failedAt.has_value()) << "the bridge did not ask the name service\n" << dump();
    ASSERT_TRUE(relay().err().waitForExactLineSince(errMark, LOST_CONNECTION_TEXT, DEADLINE)) << dump();

    // Sent at once: the output into no mailbox, the input into a session without connection.
    ASSERT_TRUE(simulation().command("out 2 0x61"));
    ASSERT_TRUE(relay().sendLine("1:$62"));
    const Clock::time_point bound = *failedAt + RECOVERY + READING_MARGIN;
    EXPECT_TRUE(seenBy(relay().out(), outMark, outputLine(2, 0x61), bound)) << "no output within 2 s\n" << dump();
    EXPECT_TRUE(seenBy(simulation().trace(), mark, postedLine(1, 0x62), bound)) << "no input within 2 s\n" << dump();
    // The latest level of every port is posted again.
    EXPECT_TRUE(seenBy(simulation().trace(), mark, postedLine(3, 5), bound)) << dump();

    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x63));
    ASSERT_TRUE(simulation().sync());
    const std::vector<std::string> errors = relay().err().lines();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), incompleteLine("no session")), 1) << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}

// A bridge that starts while the simulation restarts may find the registry it scanned withdrawn,
// or its name service without an answer, when it asks for the service: it scans again and
// connects instead of ending.
TEST_P(RelayReconnectionFailsTest, AtTheStartAndTheBridgeScansAgainAndConnects)
{
    BoardSim &sim = startSimulation();
    ASSERT_TRUE(sim.ready());
    Velmora::ServiceRegistry_var registry = simulationRegistry();
    ASSERT_FALSE(CORBA::is_nil(registry.in()));
    CORBA::Object_var realObject = registry->lookup("HVNameService");
    HVNameServicePhysicalLayer::NameService_var real = HVNameServicePhysicalLayer::NameService::_narrow(realObject.in());
    ASSERT_FALSE(CORBA::is_nil(real.in()));
    auto *failing = new FailingOnceNameService(registry.in(), real.in(), GetParam().throws);
    nVelmora::activateServant(failing);
    struct Withdraw
    {
        FailingOnceNameService *servant;
        ~Withdraw()
        {
            nVelmora::deactivateServant(servant);
            servant->_remove_ref();
        }
    } withdraw{failing};
    CORBA::Object_var failingReference = failing->_this();
    registry->add(failingReference.in(), "HVNameService");

    startRelay();
    ASSERT_TRUE(failing->waitUntilFailed().has_value()) << "the bridge did not ask the name service\n" << dump();
    ASSERT_TRUE(sim.waitForOutputMailBoxes()) << dump();
    ASSERT_TRUE(waitForInitialLevels()) << dump();
    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x76));
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
    EXPECT_EQ(relay().err().text().find("ERROR:"), std::string::npos) << dump();
}

INSTANTIATE_TEST_SUITE_P(Faults, RelayReconnectionFailsTest,
                         ::testing::Values(NameServiceFault{"CallFails", true}, NameServiceFault{"NoObject", false}),
                         [](const ::testing::TestParamInfo<NameServiceFault> &info) { return std::string(info.param.name); });

TEST_F(RelayRecoveryTest, AnOutputMailBoxDroppedWhileTheSimulationWasSilentIsCreatedAgain)
{
    const std::string gates = m_directory.folder("gates");
    startConnected({{testgate::GATES_VARIABLE, gates}});
    ASSERT_TRUE(relay().sendLine("3:$7"));
    ASSERT_TRUE(simulation().trace().waitForExactLine(postedLine(3, 7), DEADLINE)) << dump();

    // What a simulation does with the mailbox of a client it counted as gone.
    testsupport::ScopedEnvironment tokens("VELMORA_SIMTOKEN_DIR", m_tokens);
    vlmExtApps::ExtAppsClient other(session_test::findExtAppsSIOR(), "generic_ext_app", "");
    ASSERT_TRUE(other.start(vlmExtApps::DIRECT_CALLBACKS));
    const std::string dropped = OUTPUT_MAILBOX[2];
    ASSERT_TRUE(other.destroyMailBox(dropped));
    ASSERT_TRUE(simulation().trace().waitForExactLine("destroyed " + dropped, DEADLINE)) << dump();

    // The link is down for as long as the bridge needs to notice that the simulation is silent.
    const std::size_t mark = simulation().trace().mark();
    const std::size_t outMark = relay().out().mark();
    ASSERT_NO_FATAL_FAILURE(silenceUntilTheBridgeNotices());

    ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, "created " + dropped + " 10", DEADLINE)) << dump();
    ASSERT_TRUE(simulation().command("out 2 0x71"));
    EXPECT_TRUE(relay().out().waitForExactLineSince(outMark, outputLine(2, 0x71), DEADLINE)) << dump();
    EXPECT_TRUE(simulation().trace().waitForExactLineSince(mark, postedLine(3, 7), DEADLINE)) << dump();
    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x72));
    const std::vector<std::string> errors = relay().err().lines();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), incompleteLine(dropped + " gone")), 1) << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}

// A simulation that counted the bridge as gone unregisters it: it would hear of no checkpoint,
// restore or restart any more, although its mailboxes still relay.
TEST_F(RelayRecoveryTest, ABridgeUnregisteredWhileTheSimulationWasSilentRegistersAgain)
{
    const std::string gates = m_directory.folder("gates");
    startConnected({{testgate::GATES_VARIABLE, gates}, {"PINRELAY_REPORT_STEPS", "1"}});
    const std::string registeredPrefix = "registered generic_ext_app ";
    std::string id;
    for (const std::string &line : simulation().trace().lines())
        if (line.rfind(registeredPrefix, 0) == 0)
            id = line.substr(registeredPrefix.size());
    ASSERT_FALSE(id.empty()) << dump();

    VelmoraSimControl::Server_var control = controlServer();
    ASSERT_FALSE(CORBA::is_nil(control.in())) << dump();
    control->unregisterClient(std::stoi(id));
    ASSERT_TRUE(simulation().trace().waitForExactLine("unregistered " + id, DEADLINE)) << dump();

    const std::size_t mark = simulation().trace().mark();
    ASSERT_NO_FATAL_FAILURE(silenceUntilTheBridgeNotices());

    ASSERT_TRUE(simulation().trace().waitForLineSince(mark, registeredPrefix, DEADLINE)) << dump();
    ASSERT_TRUE(simulation().waitForOutputMailBoxesSince(mark)) << dump();
    const std::size_t outMark = relay().out().mark();
    ASSERT_TRUE(simulation().command("checkpoint after-outage"));
    EXPECT_TRUE(relay().out().waitForExactLineSince(outMark, "Checkpoint made: after-outage", DEADLINE)) << dump();
    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x73));
    const std::vector<std::string> errors = relay().err().lines();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), incompleteLine("not registered")), 1) << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}


// A fresh session stays with the simulation the bridge served, also when a newer one has started
// in the same token folder meanwhile: only a simulation that is gone lets the bridge choose again.
TEST_F(RelayRecoveryTest, AFreshSessionStaysWithTheSimulationItServed)
{
    const std::string gates = m_directory.folder("gates");
    startConnected({{testgate::GATES_VARIABLE, gates}, {REPORT_CONNECTION, "1"}});
    ASSERT_TRUE(relay().sendLine("3:$7"));
    ASSERT_TRUE(simulation().trace().waitForExactLine(postedLine(3, 7), DEADLINE)) << dump();

    // The simulation drops a mailbox of the bridge, as it does for a client it counted as gone.
    {
        testsupport::ScopedEnvironment tokens("VELMORA_SIMTOKEN_DIR", m_tokens);
        vlmExtApps::ExtAppsClient other(session_test::findExtAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(other.start(vlmExtApps::DIRECT_CALLBACKS));
        ASSERT_TRUE(other.destroyMailBox(OUTPUT_MAILBOX[2]));
        ASSERT_TRUE(simulation().trace().waitForExactLine(std::string("destroyed ") + OUTPUT_MAILBOX[2], DEADLINE))
            << dump();
    }
    // A newer simulation in the same folder: the first choice of a bridge that starts now.
    BoardSim &newer = startSimulation();
    ASSERT_TRUE(newer.ready());

    const std::size_t mark = simulation().trace().mark();
    const std::size_t outMark = relay().out().mark();
    ASSERT_NO_FATAL_FAILURE(silenceUntilTheBridgeNotices());

    ASSERT_TRUE(simulation().trace().waitForExactLineSince(mark, std::string("created ") + OUTPUT_MAILBOX[2] + " 10",
                                                           DEADLINE))
        << dump();
    ASSERT_TRUE(simulation().waitForOutputMailBoxesSince(mark)) << dump();
    ASSERT_TRUE(simulation().command("out 2 0x74"));
    EXPECT_TRUE(relay().out().waitForExactLineSince(outMark, outputLine(2, 0x74), DEADLINE)) << dump();
    EXPECT_TRUE(simulation().trace().waitForExactLineSince(mark, postedLine(3, 7), DEADLINE)) << dump();
    ASSERT_NO_FATAL_FAILURE(expectRelayingBothWays(0x75));

    ASSERT_TRUE(newer.sync());
    for (const std::string &line : newer.trace().lines())
        EXPECT_NE(line.rfind("registered generic_ext_app", 0), 0u) << "the bridge went to the newer simulation\n"
                                                                   << dump();
    const std::string served = "Connected to simulation (PID " + std::to_string(simulation().pid()) + ",";
    std::size_t connections = 0;
    for (const std::string &line : relay().err().lines())
        if (line.rfind("Connected to simulation (PID ", 0) == 0) {
            EXPECT_EQ(line.rfind(served, 0), 0u) << line;
            ++connections;
        }
    EXPECT_EQ(connections, 2u) << dump();
    EXPECT_FALSE(relay().waitExit(0ms).has_value()) << dump();
}

} // namespace
} // namespace relaytest
