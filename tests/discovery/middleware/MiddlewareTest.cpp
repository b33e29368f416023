// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/Middleware.h"

#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include "vlmExtAppsPhysicalLayer.hh"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ChildSpec;

namespace {

// Bounds each wait separately, so one runChild call may use it up to three times before it gives
// up.
constexpr auto CHILD_TIMEOUT = 20s;

// A scratch folder, with its path as the tests combine it.
struct TempDir
{
    // Must stay declared before path, which is initialised from it.
    testsupport::TemporaryDirectory folder{"middleware"};
    fs::path path{folder.path()};
};

// A file that cannot be opened reads as empty text, so a caller that needs the file has to check
// for that.
std::string readFile(const fs::path &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The child's environment: no endpoint and no configuration file of the machine or the user.
ChildSpec::Environment isolated(const TempDir &dir, ChildSpec::Environment changes = {})
{
    // emplace leaves an existing key alone, so whatever a test passes in changes wins over these
    // defaults. A test that sets ORBendPoint keeps its endpoint.
    changes.emplace("ORBendPoint", std::nullopt);
    changes.emplace("ORBtraceLevel", std::nullopt);
    changes.emplace("OMNIORB_CONFIG", (dir.path / "no-such.cfg").string());
    return changes;
}

// The outcome of one finished scenario; exitCode is -1 when no exit status was obtained in time.
struct ChildRun
{
    int exitCode;
    std::string out;
    std::string err;
};

// Runs one scenario of the helper program to its end and returns all it printed. The working
// directory matters because the broker's log file is looked for there.
ChildRun runChild(const std::string &scenario, const ChildSpec::Environment &environment,
                  const fs::path &workingDirectory)
{
    ChildProcess child({MIDDLEWARE_CHILD, {scenario}, workingDirectory.string(), environment});
    // The run ends when the child has exited and both its streams are read to the end.
    const std::optional<int> exitCode = child.waitExit(CHILD_TIMEOUT);
    // The streams are waited for only after an exit status has arrived. A time-out is recorded as
    // a failure, yet the function still returns what was collected, so the caller's own checks
    // show the partial output.
    EXPECT_TRUE(exitCode && child.out().waitForEnd(CHILD_TIMEOUT) && child.err().waitForEnd(CHILD_TIMEOUT))
        << scenario << " did not end";
    return {exitCode.value_or(-1), child.out().text(), child.err().text()};
}

// The bytes behind the hexadecimal text of a stringified reference.
std::string iorBytes(const std::string &sior)
{
    std::string bytes;
    // Starts after the four characters of "IOR:" and turns each pair of digits into one byte:
    // "IOR:3132" gives "12". A single digit left at the end is ignored, and stoi throws on text
    // that is not hexadecimal, so callers cut off the line end first.
    for (std::size_t i = 4; i + 1 < sior.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(sior.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A servant whose "slow" message keeps an upcall running for 300 ms, long enough for a test to
// withdraw the servant in the middle of it. Other messages return at once.
class SlowMailBox : public POA_vlmExtAppsPhysicalLayer::MailBox
{
public:
    // Both run on a broker thread (or the caller's, for a call from this process).
    void clearErrorCode() override {}
    void postMessage(const char *message, CORBA::ULong &errorCode) override
    {
        errorCode = 0;
        if (std::string(message) != "slow")
            return;
        // The two flags bracket the sleep: started without finished means that the upcall is still
        // inside the servant.
        upcallStarted = true;
        std::this_thread::sleep_for(300ms);
        upcallFinished = true;
    }

    // Atomic because the upcall may set them on a broker thread while the test thread reads them.
    std::atomic<bool> upcallStarted{false};
    std::atomic<bool> upcallFinished{false};
};

// A loopback port that nobody listens on.
std::string refusedSior()
{
    // The address has port 0, so bind lets the system pick a free port and getsockname reads back
    // which one. Closing the socket leaves no listener there, and a connection attempt is then
    // refused at once instead of timing out.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr *>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    close(probe);
    return "corbaloc::127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/Gone";
}

// A peer process whose object answers liveness probes only after a second.
class BusyPeer
{
public:
    // The helper prints its reference as the first line once its servant is active, so receiving
    // that line also means the peer is ready for calls. The broker of this process must be running
    // already, as the text is converted here.
    BusyPeer() : m_child({MIDDLEWARE_CHILD, {"serve-busy"}})
    {
        if (const std::optional<std::string> line = m_child.out().waitForLine("", CHILD_TIMEOUT))
            m_sior = *line;
        else
            ADD_FAILURE() << "the peer did not start: " << m_child.err().text();
        CORBA::Object_var object = nVelmora::stringToObject(m_sior);
        m_mailBox = vlmExtAppsPhysicalLayer::MailBox::_narrow(object);
    }
    const std::string &sior() const { return m_sior; }
    // The pointer is only lent: it stays owned by m_mailBox and must not be released or used after
    // the peer is gone.
    CORBA::Object_ptr object() const { return m_mailBox.in(); }
    // A broker opening a connection waits for the connect time-out instead of the call time-out,
    // so each probe of an answer that comes too late runs over a connection opened beforehand.
    void connect()
    {
        // postMessage returns immediately in the peer, as only its _non_existent sleeps. The call
        // therefore fits even into a 200 ms call time-out.
        CORBA::ULong code = 0;
        m_mailBox->postMessage("", code);
    }

private:
    ChildProcess m_child;
    std::string m_sior;
    vlmExtAppsPhysicalLayer::MailBox_var m_mailBox;
};

// Base for the tests that use a broker inside the test process, started once for the whole suite.
// MiddlewareProcessTest needs child processes instead, since start-up, exit and standard error are
// what it watches.
class MiddlewareTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { nVelmora::startMiddleware(); }
    // The call time-out is shared by the whole process, so a test that shortens it to 200 ms would
    // otherwise affect the tests after it.
    void TearDown() override { nVelmora::setCallTimeout(15000); }
};

} // namespace

// The child starts the middleware twice and prints "started once" only if both times give the same
// broker. Comparing the whole of standard error, rather than searching in it, is what proves that
// the warning comes a single time.
TEST(MiddlewareProcessTest, ExitWithoutStopShutsDownAndWarnsExactlyOnce)
{
    TempDir dir;
    const ChildRun run = runChild("exit-without-stop", isolated(dir), dir.path);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("started once\n", run.out);
    EXPECT_EQ("Warning: Middleware not shut down!\n", run.err);
    // Nothing was logged at the default trace level, so no log file was created.
    EXPECT_FALSE(fs::exists(dir.path / ".corba_log"));
}

TEST(MiddlewareProcessTest, StopWithoutStartDoesNothing)
{
    TempDir dir;
    const ChildRun run = runChild("stop-without-start", isolated(dir), dir.path);
    EXPECT_EQ(0, run.exitCode);
    // The child prints this when getOrb is nil after the stop, so stopping has not created a
    // broker on the way.
    EXPECT_EQ("not started\n", run.out);
    EXPECT_EQ("", run.err);
}

// In each cycle the child activates a servant, turns its reference into text and back, and probes
// it. "cycle 1: alive" therefore shows that the second broker really serves calls after the first
// was stopped.
TEST(MiddlewareProcessTest, StopThenStartRunsANewBroker)
{
    TempDir dir;
    const ChildRun run = runChild("start-stop-cycles", isolated(dir), dir.path);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ("cycle 0: alive\ncycle 0: stopped\ncycle 1: alive\ncycle 1: stopped\n", run.out);
    EXPECT_EQ("", run.err);
}

TEST(MiddlewareProcessTest, LogLinesStartWithPidAndSkipStartUpMessages)
{
    TempDir dir;
    const auto environment = isolated(dir, {{"ORBtraceLevel", "10"}});
    // Both runs share one folder and follow each other, so the second finds the log file of the
    // first.
    const ChildRun first = runChild("log", environment, dir.path);
    const ChildRun second = runChild("log", environment, dir.path);
    ASSERT_EQ(0, first.exitCode);
    ASSERT_EQ(0, second.exitCode);

    const std::string log = readFile(dir.path / ".corba_log");
    ASSERT_FALSE(log.empty());
    // The child prints its pid and a line end; dropping the last character turns "4711\n" into the
    // prefix "PID 4711 : omniORB".
    const std::string firstPrefix = "PID " + first.out.substr(0, first.out.size() - 1) + " : omniORB";
    const std::string secondPrefix = "PID " + second.out.substr(0, second.out.size() - 1) + " : omniORB";
    std::istringstream lines(log);
    std::string line;
    int firstLines = 0, secondLines = 0;
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start of the line, which makes it a test for
        // the prefix.
        const bool fromFirst = line.rfind(firstPrefix, 0) == 0;
        const bool fromSecond = line.rfind(secondPrefix, 0) == 0;
        EXPECT_TRUE(fromFirst || fromSecond) << "line: " << line;
        firstLines += fromFirst;
        secondLines += fromSecond;
    }
    EXPECT_GT(firstLines, 0);
    EXPECT_GT(secondLines, 0) << "a second process appends to the file";
    // This entry comes from the malformed reference that the scenario converts, and shows that
    // messages after start-up do reach the file.
    EXPECT_NE(std::string::npos, log.find("BAD_PARAM"));
    EXPECT_EQ(std::string::npos, log.find("Initialising incoming endpoints")) << "start-up lines are dropped";
}

TEST(MiddlewareProcessTest, ListensOnLoopbackUnlessTheUserNamesAnEndpoint)
{
    struct Case
    {
        const char *name;
        std::optional<std::string> envEndpoint;
        std::optional<std::string> configFile;
        const char *expectedHost;
        // The address that must not appear, so that a broker listening on both addresses fails the
        // case too.
        const char *absentHost;
    };
    const Case cases[] = {
        {"default", std::nullopt, std::nullopt, "127.0.0.1", "127.0.0.2"},
        {"environment", "giop:tcp:127.0.0.2:", std::nullopt, "127.0.0.2", "127.0.0.1"},
        {"config file", std::nullopt, "# my settings\nendPoint = giop:tcp:127.0.0.2:\n", "127.0.0.2", "127.0.0.1"},
        {"commented out", std::nullopt, "#endPoint = giop:tcp:127.0.0.2:\n", "127.0.0.1", "127.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's omniORB.cfg away from the next.
        TempDir dir;
        ChildSpec::Environment changes;
        if (c.envEndpoint)
            changes.emplace("ORBendPoint", *c.envEndpoint);
        if (c.configFile) {
            std::ofstream(dir.path / "omniORB.cfg") << *c.configFile;
            // Put in before isolated runs, so it takes the place of the "no-such.cfg" default.
            changes.emplace("OMNIORB_CONFIG", (dir.path / "omniORB.cfg").string());
        }
        const ChildRun run = runChild("sior", isolated(dir, changes), dir.path);
        ASSERT_EQ(0, run.exitCode) << run.err;
        ASSERT_EQ(0u, run.out.rfind("IOR:", 0)) << run.out;
        // The reference carries the host as plain text inside its encoded bytes, so it can be
        // searched for only after decoding. The cut at the line end keeps '\n' out of the digits.
        const std::string bytes = iorBytes(run.out.substr(0, run.out.find('\n')));
        EXPECT_NE(std::string::npos, bytes.find(c.expectedHost));
        EXPECT_EQ(std::string::npos, bytes.find(c.absentHost));
    }
}

TEST(MiddlewareProcessTest, UnusableBrokerSettingEndsWithFatalError)
{
    TempDir dir;
    const ChildRun run = runChild("exit-without-stop", isolated(dir, {{"ORBendPoint", "no such transport"}}), dir.path);
    // An exit status has eight bits, so a status of -1 is seen by the parent as 255.
    EXPECT_EQ(255, run.exitCode);
    EXPECT_NE(std::string::npos, run.err.find("FATAL ERROR: Unable to initialize middleware!\n")) << run.err;
    // The C++ runtime prints "terminate called" for an uncaught exception; its absence shows that
    // the failed start ends by a regular exit.
    EXPECT_EQ(std::string::npos, run.err.find("terminate called")) << run.err;
}

TEST_F(MiddlewareTest, StringToObjectGivesNilForBadText)
{
    // The texts range from no reference at all to a valid prefix with missing, odd,
    // non-hexadecimal or cut-off data. Each has to give nil without an exception.
    for (const char *text : {"", "garbage", "IOR:", "IOR:0", "IOR:zz", "corbaloc::", "IOR:0100000001"}) {
        SCOPED_TRACE(text);
        CORBA::Object_var object;
        EXPECT_NO_THROW(object = nVelmora::stringToObject(text));
        EXPECT_TRUE(CORBA::is_nil(object));
    }
}

TEST_F(MiddlewareTest, ObjectToStringRoundTrips)
{
    SlowMailBox servant;
    nVelmora::activateServant(&servant);
    CORBA::Object_var reference = servant._this();
    const std::string sior = nVelmora::objectToString(reference);
    EXPECT_EQ(0u, sior.rfind("IOR:", 0));
    CORBA::Object_var back = nVelmora::stringToObject(sior);
    ASSERT_FALSE(CORBA::is_nil(back));
    // Equivalence is asked of the broker, since the converted reference is a separate object and
    // comparing pointers would say nothing.
    EXPECT_TRUE(back->_is_equivalent(reference));
    // The servant lives on the stack, so it is withdrawn before the function ends and no call can
    // reach it afterwards.
    nVelmora::deactivateServant(&servant);
}

TEST_F(MiddlewareTest, LivenessProbes)
{
    SlowMailBox servant;
    nVelmora::activateServant(&servant);
    CORBA::Object_var live = servant._this();
    CORBA::Object_var refused = nVelmora::stringToObject(refusedSior());

    struct Case
    {
        const char *name;
        // Borrowed from the _var variables above, which have to outlive the table.
        CORBA::Object_ptr object;
        bool alive;
        bool aliveStrict;
    };
    const Case cases[] = {
        {"nil", CORBA::Object::_nil(), false, false},
        {"live servant", live.in(), true, true},
        {"connection refused", refused.in(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.alive, nVelmora::isObjectAlive(c.object));
        EXPECT_EQ(c.aliveStrict, nVelmora::isObjectAliveStrict(c.object));
    }

    nVelmora::deactivateServant(&servant);
    // The reference itself is still valid after the withdrawal; only the object behind it is gone,
    // and that is a definite "no" for both probes.
    EXPECT_FALSE(nVelmora::isObjectAlive(live));
    EXPECT_FALSE(nVelmora::isObjectAliveStrict(live));
}

TEST_F(MiddlewareTest, AnswerAfterTheCallTimeOutCountsAsAliveUnlessStrict)
{
    BusyPeer peer;
    // The peer answers after 1000 ms, well past these 200 ms. The limit is set only after the peer
    // has started, so creating it runs under the longer one.
    nVelmora::setCallTimeout(200);
    peer.connect();
    EXPECT_TRUE(nVelmora::isObjectAlive(peer.object()));
    peer.connect();
    EXPECT_FALSE(nVelmora::isObjectAliveStrict(peer.object()));
    peer.connect();
    EXPECT_TRUE(nVelmora::isSiorAlive(peer.sior()));
    peer.connect();
    EXPECT_FALSE(nVelmora::isSiorAliveStrict(peer.sior()));
}

TEST_F(MiddlewareTest, SiorProbeWithItsOwnTimeOut)
{
    BusyPeer peer;
    // The global time-out outlasts the answer; only the probe's own one is short enough.
    nVelmora::setCallTimeout(5000);
    peer.connect();
    // The probe gives up after 200 ms, and an overdue answer counts as alive.
    EXPECT_TRUE(nVelmora::isSiorAlive(peer.sior(), 200));
    peer.connect();
    // This also shows that the 200 ms of the previous probe did not stay in force: the answer
    // after 1000 ms fits only into the global 5000 ms.
    EXPECT_TRUE(nVelmora::isSiorAliveStrict(peer.sior())) << "answers within the global time-out";
    // A refused connection is a definite failure and not a late answer, so even the lenient probe
    // says no.
    EXPECT_FALSE(nVelmora::isSiorAlive(refusedSior(), 200));
}

// Unlike stringToObject, which gives nil for "garbage", the probes that take text throw, so a
// caller can tell an unreadable reference from a dead object.
TEST_F(MiddlewareTest, SiorProbesPassConversionErrorsOn)
{
    EXPECT_THROW(nVelmora::isSiorAlive("garbage"), CORBA::SystemException);
    EXPECT_THROW(nVelmora::isSiorAlive("garbage", 100), CORBA::SystemException);
    EXPECT_THROW(nVelmora::isSiorAliveStrict("garbage"), CORBA::SystemException);
}

TEST_F(MiddlewareTest, DeactivateWaitsForTheRunningUpcall)
{
    SlowMailBox servant;
    nVelmora::activateServant(&servant);
    vlmExtAppsPhysicalLayer::MailBox_var reference = servant._this();
    std::thread caller([&] {
        CORBA::ULong code = 0;
        // An exception that leaves a thread function ends the whole process, so a failed call is
        // swallowed here.
        try {
            reference->postMessage("slow", code);
        } catch (const CORBA::Exception &) {
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Deactivating before the upcall has begun would prove nothing, hence the wait; the deadline
    // keeps a call that never arrives from hanging the test.
    while (!servant.upcallStarted && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(servant.upcallStarted);

    nVelmora::deactivateServant(&servant);
    // Has to be checked before join, because joining waits for the call to return and would make
    // the flag true in any case.
    EXPECT_TRUE(servant.upcallFinished);
    caller.join();
    EXPECT_FALSE(nVelmora::isObjectAliveStrict(reference));
}

// The servant is never activated, so the broker knows no object for it; withdrawing it has to pass
// without an exception.
TEST_F(MiddlewareTest, DeactivatingAnUnknownServantIsHarmless)
{
    SlowMailBox neverActivated;
    EXPECT_NO_THROW(nVelmora::deactivateServant(&neverActivated));
}

TEST_F(MiddlewareTest, ReferenceMapKeepsAllBitsOfTheOwnerKey)
{
    SlowMailBox first, second;
    nVelmora::activateServant(&first);
    nVelmora::activateServant(&second);
    CORBA::Object_var firstReference = first._this();
    CORBA::Object_var secondReference = second._this();

    // Two owners whose addresses differ only above bit 31.
    const nVelmora::OwnerKey low = 0x0000000000001000u;
    // Cut to 32 bits both keys would be 0x1000, the second entry would replace the first, and
    // recalling low would give secondReference.
    const nVelmora::OwnerKey high = 0x00007f0000001000u;
    nVelmora::rememberReference(low, firstReference);
    nVelmora::rememberReference(high, secondReference);
    CORBA::Object_var recalledLow = nVelmora::recallReference(low);
    CORBA::Object_var recalledHigh = nVelmora::recallReference(high);
    EXPECT_TRUE(recalledLow->_is_equivalent(firstReference));
    EXPECT_TRUE(recalledHigh->_is_equivalent(secondReference));

    // Remembering under a key already in use replaces its reference.
    nVelmora::rememberReference(low, secondReference);
    CORBA::Object_var replaced = nVelmora::recallReference(low);
    EXPECT_TRUE(replaced->_is_equivalent(secondReference));

    nVelmora::forgetReference(low);
    CORBA::Object_var forgotten = nVelmora::recallReference(low);
    EXPECT_TRUE(CORBA::is_nil(forgotten));
    // Forgetting a key that is no longer there is allowed.
    EXPECT_NO_THROW(nVelmora::forgetReference(low));
    // Leaves no entry behind that refers to a servant of this test.
    nVelmora::forgetReference(high);

    nVelmora::deactivateServant(&first);
    nVelmora::deactivateServant(&second);
}
