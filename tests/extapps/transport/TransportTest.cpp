// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/TransportExtApps.h"
#include "extapps/TransportMailBox.h"
#include "extapps/TransportCall.h"

#include "discovery/CorbaCall.h"
#include "discovery/Middleware.h"

#include "ScriptedPeer.h"
#include "tests/common/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;

using vlmExtAppsTransportLayer::ExtApps;
using vlmExtAppsTransportLayer::MailBox;

namespace {

// Runs the transport wrappers for the two remote interfaces against scripted objects in another
// process, and checks what arrives there, what comes back and which error code each wrapper keeps.
// The fixture starts that process, takes the two SIORs it prints and builds one wrapper from each.
// Tests steer the process by posting to reserved mailbox names and learn what it received through
// getCurrentCaller, which must follow the call in question before another remote call replaces the
// record. The RemoteCallTest cases need no process, as they run local functions that throw and
// check the resulting codes.
constexpr auto PEER_START_TIMEOUT = 20s;

// The scripted simulation objects in a process of their own, killed and reaped at the end.
class Peer
{
public:
    // Reading stops at the mailbox SIOR, so the ExtApps SIOR has to be printed before it. If the
    // lines stop coming, the failure is only recorded and the SIORs may be empty; the assertions
    // in SetUp then end the test.
    Peer() : m_process({TRANSPORT_PEER})
    {
        // The timeout is given to each wait anew, so it limits the gap before the next line and
        // not the whole start.
        while (const std::optional<std::string> line = m_process.out().waitForLine("", PEER_START_TIMEOUT)) {
            // Searching backwards from position 0 can match only at the beginning, which makes
            // this a prefix test. Both prefixes have 8 characters with their space, hence
            // substr(8).
            if (line->rfind("EXTAPPS ", 0) == 0)
                m_extAppsSior = line->substr(8);
            if (line->rfind("MAILBOX ", 0) == 0) {
                m_mailBoxSior = line->substr(8);
                return;
            }
        }
        ADD_FAILURE() << "the peer did not start: " << m_process.err().text();
    }

    const std::string &extAppsSior() const { return m_extAppsSior; }
    const std::string &mailBoxSior() const { return m_mailBoxSior; }
    // SIGKILL leaves the process no chance to shut down in order. The SIOR strings stay readable,
    // so tests can go on using references to objects that are gone.
    void exit() { m_process.kill(SIGKILL); }

private:
    testsupport::ChildProcess m_process;
    std::string m_extAppsSior;
    std::string m_mailBoxSior;
};

// Every test has a peer process of its own, so the reply code, the timer ids and the last call
// start afresh; the first timer id is 1 each time.
class TransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the first fromSIOR, and runs once per test, so a full run calls it
        // repeatedly in one process.
        nVelmora::startMiddleware();
        extApps.reset(ExtApps::fromSIOR(peer.extAppsSior()));
        mailBox.reset(MailBox::fromSIOR(peer.mailBoxSior()));
        // fromSIOR gives null for a reference it cannot use. A fatal failure in SetUp keeps the
        // test body from running, so tests can use both pointers without checking.
        ASSERT_TRUE(extApps);
        ASSERT_TRUE(mailBox);
    }

    // A failed ASSERT_TRUE leaves only this helper, and the test goes on. The peer answers this
    // very post with the new code, so extApps holds it from here on, before the test makes its
    // next call.
    void setReplyCode(std::uint32_t code) { ASSERT_TRUE(extApps->postMessage("peer.replyCode", std::to_string(code))); }

    // Declared before the wrappers, so the process starts first and is killed only after they have
    // been destroyed.
    Peer peer;
    std::unique_ptr<ExtApps> extApps;
    std::unique_ptr<MailBox> mailBox;
};

} // namespace

// Every outcome of a call becomes a number and no exception gets out: 0 for a normal return, -1
// for a CORBA system exception, -2 for omniORB's fatal exception and -3 for whatever else is
// thrown, even a plain int.
TEST(RemoteCallTest, MapsEachKindOfExceptionToItsCode)
{
    using nVelmora::nCorbaTransportLayer::runRemoteCall;
    struct Case
    {
        const char *name;
        std::function<void()> call;
        std::int32_t expected;
    };
    // InvalidName is a CORBA exception too, but a user exception and not a system exception, so it
    // belongs to -3 and not to -1.
    const Case cases[] = {
        {"returns", [] {}, 0},
        {"TRANSIENT", [] { throw CORBA::TRANSIENT(); }, -1},
        {"COMM_FAILURE", [] { throw CORBA::COMM_FAILURE(); }, -1},
        {"MARSHAL", [] { throw CORBA::MARSHAL(); }, -1},
        {"OBJECT_NOT_EXIST", [] { throw CORBA::OBJECT_NOT_EXIST(); }, -1},
        {"fatalException", [] { throw omniORB::fatalException(__FILE__, __LINE__, "test"); }, -2},
        {"user exception", [] { throw CORBA::ORB::InvalidName(); }, -3},
        {"std::exception", [] { throw std::runtime_error("test"); }, -3},
        {"int", [] { throw 7; }, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, runRemoteCall(c.call));
    }
}

// fromSIOR has to answer null for text that is no reference, for a reference whose process is
// gone, and for a living object of the other interface.
TEST_F(TransportTest, FromSiorRefusesWhatItCannotUse)
{
    // Started and killed only to obtain well-formed references that nobody answers. The fixture's
    // own peer stays up for the "other interface" cases.
    Peer gone;
    const std::string deadExtApps = gone.extAppsSior();
    const std::string deadMailBox = gone.mailBoxSior();
    gone.exit();

    const std::pair<const char *, std::string> texts[] = {
        {"empty", ""},
        {"malformed", "IOR:not-hex"},
        {"not a reference", "hello"},
        {"exited peer", deadExtApps},
        {"other interface", peer.mailBoxSior()},
    };
    for (const auto &[name, sior] : texts) {
        SCOPED_TRACE(name);
        // The unique_ptr frees a wrapper that comes back against expectation, so a failing check
        // does not leak it.
        EXPECT_EQ(nullptr, std::unique_ptr<ExtApps>(ExtApps::fromSIOR(sior)));
    }
    const std::pair<const char *, std::string> mailBoxTexts[] = {
        {"empty", ""},
        {"malformed", "IOR:not-hex"},
        {"exited peer", deadMailBox},
        {"other interface", peer.extAppsSior()},
    };
    for (const auto &[name, sior] : mailBoxTexts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, std::unique_ptr<MailBox>(MailBox::fromSIOR(sior)));
    }
}

TEST_F(TransportTest, WrapperKnowsItsObject)
{
    CORBA::Object_var expected = nVelmora::stringToObject(peer.extAppsSior());
    CORBA::Object_var actual = nVelmora::stringToObject(extApps->getSIOR());
    // Compares the objects and not the texts, so the check does not require both SIORs to be
    // spelled alike.
    EXPECT_TRUE(actual->_is_equivalent(expected));
    EXPECT_TRUE(extApps->isAlive());
    EXPECT_TRUE(extApps->isAliveStrict());
    EXPECT_TRUE(mailBox->isAlive());
    EXPECT_TRUE(mailBox->isAliveStrict());
    // Neither the creation of the wrappers nor the probes may leave an error code.
    EXPECT_EQ(0, extApps->getErrorCode());
    EXPECT_EQ(0, mailBox->getErrorCode());
}

// The expected values are the fixed answers of ScriptedExtApps and have to change together with
// them.
TEST_F(TransportTest, PropertiesAndSharedMemory)
{
    std::string text;
    std::int32_t number = 0;
    bool flag = false;
    double real = 0;
    std::string file;
    EXPECT_TRUE(extApps->getPropertyStringValue("speed", text));
    EXPECT_EQ("value of speed", text);
    EXPECT_TRUE(extApps->getPropertyIntValue("count", number));
    EXPECT_EQ(-123456, number);
    EXPECT_TRUE(extApps->getPropertyBoolValue("on", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(extApps->getPropertyDoubleValue("ratio", real));
    EXPECT_EQ(2.5, real);
    EXPECT_TRUE(extApps->getSharedMemory("ram", file));
    EXPECT_EQ("/dev/shm/ram", file);
    // A false answer still hands over the value the simulation sent.
    EXPECT_FALSE(extApps->getPropertyStringValue("missing", text));
    EXPECT_EQ("value of missing", text);
    // The false for "missing" was the simulation's answer and not a failed call, so the code stays
    // 0.
    EXPECT_EQ(0, extApps->getErrorCode());
}

// The peer returns its tag and then the entries reversed, which proves that the list arrived
// complete and in order, and that the reply replaced it instead of being added to it. The "clear"
// case shows that an empty reply also replaces a filled list.
TEST_F(TransportTest, CollectSendsTheListAndReplacesItWithTheReply)
{
    using Collect = void (ExtApps::*)(std::vector<std::string> &);
    const std::pair<Collect, const char *> operations[] = {
        {&ExtApps::collectProperties, "properties"},
        {&ExtApps::collectSharedMemories, "sharedMemories"},
        {&ExtApps::collectMailBoxes, "mailBoxes"},
        {&ExtApps::collectNotifications, "notifications"},
    };
    for (const auto &[collect, tag] : operations) {
        SCOPED_TRACE(tag);
        std::vector<std::string> entries{"a", "b", "c"};
        (extApps.get()->*collect)(entries);
        EXPECT_EQ((std::vector<std::string>{tag, "c", "b", "a"}), entries);
        std::vector<std::string> none;
        (extApps.get()->*collect)(none);
        EXPECT_EQ((std::vector<std::string>{tag}), none);
        std::vector<std::string> cleared{"clear"};
        (extApps.get()->*collect)(cleared);
        EXPECT_TRUE(cleared.empty());
    }
}

// Each lambda makes one call, and the peer's record of it must equal the text beside it, arguments
// included. cancelTimer is negated because the peer never gave out the id 4294967295 and so
// answers false.
TEST_F(TransportTest, ArgumentsReachTheSimulation)
{
    struct Case
    {
        const char *expectedRecord;
        std::function<bool()> call;
    };
    ExtApps &e = *extApps;
    const Case cases[] = {
        {"postMessage|box|raw text", [&] { return e.postMessage("box", "raw text"); }},
        {"subscribe|tick|IOR:cb", [&] { return e.subscribe("tick", "IOR:cb"); }},
        {"unsubscribe|tick|", [&] { return e.unsubscribe("tick", ""); }},
        {"cancelTimer|4294967295", [&] { return !e.cancelTimer(4294967295u); }},
        {"createMailBox|HARDWARE.FGPIO_0.DigitalOut|IOR:handler|10",
         [&] { return e.createMailBox("HARDWARE.FGPIO_0.DigitalOut", "IOR:handler", 10); }},
        {"destroyMailBox|out", [&] { return e.destroyMailBox("out"); }},
        {"createCommandProcessor|proc|IOR:p", [&] { return e.createCommandProcessor("proc", "IOR:p"); }},
        {"addCommandToProcessor|proc|cmd|1|4294967295|first|second",
         [&] { return e.addCommandToProcessor("proc", "cmd", 1, 4294967295u, "first", "second"); }},
        {"destroyCommandProcessor|proc", [&] { return e.destroyCommandProcessor("proc"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expectedRecord);
        EXPECT_TRUE(c.call());
        // Asks only the wrapper, as the remote interface has no such operation. The peer's record
        // therefore still holds the call under test when the next line fetches it.
        EXPECT_EQ(0, e.getErrorCode());
        EXPECT_EQ(c.expectedRecord, e.getCurrentCaller());
    }
    // 3 is the run state that ScriptedState starts with.
    EXPECT_EQ(3, e.getSimRunState());
    EXPECT_EQ("IOR:sim-control-root", e.getSimControlRootSIOR());
    EXPECT_FALSE(e.postMessage("missing", "x"));
    EXPECT_EQ(0, e.getErrorCode());
}

// The delays need more than 32 bits: cut short, 0x100000000 would come back as 0. The periodic
// request uses one less than the one-shot request, so it cannot pass on the value the peer still
// has from before.
TEST_F(TransportTest, TimerDelaysKeepAll64Bits)
{
    const std::uint64_t delays[] = {0x123456789abcdef0u, 0x100000000u, std::numeric_limits<std::uint64_t>::max()};
    // Both kinds of timer share one sequence, so the three rounds use the ids 1 to 6.
    std::uint32_t expectedId = 1;
    for (std::uint64_t delay : delays) {
        EXPECT_EQ(expectedId++, extApps->requestOneShotTimer(delay, "IOR:cb"));
        EXPECT_EQ(delay, extApps->getCurrentTime());
        EXPECT_EQ(expectedId++, extApps->requestPeriodicTimer(delay - 1, "IOR:cb"));
        EXPECT_EQ(delay - 1, extApps->getCurrentTime());
    }
    EXPECT_TRUE(extApps->cancelTimer(1));
}

// The peer returns an object reference, and the wrapper turns it into SIOR text from which a
// working mailbox wrapper can be built. A nil reference becomes an empty string.
TEST_F(TransportTest, MailBoxHandlesComeAsSiors)
{
    const std::string sior = extApps->getMailBoxSIOR("known");
    ASSERT_FALSE(sior.empty());
    std::unique_ptr<MailBox> known(MailBox::fromSIOR(sior));
    ASSERT_TRUE(known);
    known->postMessage("hello");
    EXPECT_EQ(0, known->getErrorCode());
    // Both scripted objects write to one record, so a post through the mailbox can be read back
    // through extApps.
    EXPECT_EQ("mailbox.postMessage|hello", extApps->getCurrentCaller());

    // With a code set, the lookup of an unknown name shows both signs at once: empty text and the
    // simulation's code.
    setReplyCode(5);
    EXPECT_EQ("", extApps->getMailBoxSIOR("unknown"));
    EXPECT_EQ(5, extApps->getErrorCode());
}

// Two memories are followed here. The peer repeats its code in every reply until a clear reaches
// it, and each wrapper keeps what its own last call brought until its next call or its own clear.
TEST_F(TransportTest, ReplyCodeIsKeptAndRepeatsUntilCleared)
{
    setReplyCode(4000000000u);
    std::int32_t value = 0;
    EXPECT_TRUE(extApps->getPropertyIntValue("count", value)) << "the result stays as the simulation sent it";
    EXPECT_EQ(-123456, value);
    // The code travels unsigned and is kept as a signed 32-bit number: 4000000000 - 4294967296 =
    // -294967296.
    EXPECT_EQ(static_cast<std::int32_t>(-294967296), extApps->getErrorCode());
    // Read a second time, because asking for the code must not reset it.
    EXPECT_EQ(static_cast<std::int32_t>(-294967296), extApps->getErrorCode());
    mailBox->postMessage("x");
    EXPECT_EQ(static_cast<std::int32_t>(-294967296), mailBox->getErrorCode());
    EXPECT_EQ(1u, extApps->requestOneShotTimer(10, "IOR:cb"));
    EXPECT_EQ(static_cast<std::int32_t>(-294967296), extApps->getErrorCode());

    extApps->clearErrorCode();
    EXPECT_EQ(0, extApps->getErrorCode());
    EXPECT_EQ(static_cast<std::int32_t>(-294967296), mailBox->getErrorCode()) << "each wrapper keeps its own";
    // The oneway reset reached the simulation before this call, which travels on the same connection.
    EXPECT_EQ(10u, extApps->getCurrentTime());
    EXPECT_EQ(0, extApps->getErrorCode());

    setReplyCode(7);
    mailBox->postMessage("y");
    EXPECT_EQ(7, mailBox->getErrorCode());
    mailBox->clearErrorCode();
    EXPECT_EQ(0, mailBox->getErrorCode());
    EXPECT_EQ("mailbox.clearErrorCode", extApps->getCurrentCaller());
    // extApps held 7 since setReplyCode. Its getCurrentCaller call brought back 0, because the
    // clear sent through the mailbox reset the code that both scripted objects share.
    EXPECT_EQ(0, extApps->getErrorCode());
}

// A reply that cannot be decoded counts as a failed call: the result is 0 and the code -1, just as
// with a peer that is gone.
TEST_F(TransportTest, RejectedReplyGivesMinusOneAndClearResetsIt)
{
    // A run state outside the enumeration is refused by the stub.
    ASSERT_TRUE(extApps->postMessage("peer.runState", "7"));
    EXPECT_EQ(0, extApps->getSimRunState());
    EXPECT_EQ(-1, extApps->getErrorCode());
    extApps->clearErrorCode();
    EXPECT_EQ(0, extApps->getErrorCode());
}

// Each operation must return its failure value, set -1 and leave its output arguments as they
// were. The outputs start with values that the scripted peer would not send, are shared by all
// cases, and are compared once after the loop.
TEST_F(TransportTest, ExitedPeerGivesMinusOneAndLeavesOutputsAlone)
{
    peer.exit();
    ExtApps &e = *extApps;
    std::string text = "kept";
    std::int32_t number = 99;
    bool flag = false;
    double real = 9.5;
    std::vector<std::string> entries{"kept"};
    struct Case
    {
        const char *name;
        std::function<bool()> failedAsExpected;
    };
    // The collect operations return nothing, so their lambdas just answer true and the error code
    // check in the loop does the work.
    const Case cases[] = {
        {"getPropertyStringValue", [&] { return !e.getPropertyStringValue("p", text); }},
        {"getPropertyIntValue", [&] { return !e.getPropertyIntValue("p", number); }},
        {"getPropertyBoolValue", [&] { return !e.getPropertyBoolValue("p", flag); }},
        {"getPropertyDoubleValue", [&] { return !e.getPropertyDoubleValue("p", real); }},
        {"getSharedMemory", [&] { return !e.getSharedMemory("m", text); }},
        {"collectProperties", [&] { e.collectProperties(entries); return true; }},
        {"collectSharedMemories", [&] { e.collectSharedMemories(entries); return true; }},
        {"collectMailBoxes", [&] { e.collectMailBoxes(entries); return true; }},
        {"collectNotifications", [&] { e.collectNotifications(entries); return true; }},
        {"postMessage", [&] { return !e.postMessage("box", "m"); }},
        {"getMailBoxSIOR", [&] { return e.getMailBoxSIOR("known").empty(); }},
        {"subscribe", [&] { return !e.subscribe("s", "IOR:cb"); }},
        {"unsubscribe", [&] { return !e.unsubscribe("s", "IOR:cb"); }},
        {"requestOneShotTimer", [&] { return e.requestOneShotTimer(1, "IOR:cb") == 0; }},
        {"requestPeriodicTimer", [&] { return e.requestPeriodicTimer(1, "IOR:cb") == 0; }},
        {"cancelTimer", [&] { return !e.cancelTimer(1); }},
        {"getCurrentTime", [&] { return e.getCurrentTime() == 0; }},
        {"createMailBox", [&] { return !e.createMailBox("b", "IOR:h", 10); }},
        {"destroyMailBox", [&] { return !e.destroyMailBox("b"); }},
        {"createCommandProcessor", [&] { return !e.createCommandProcessor("p", "IOR:p"); }},
        {"addCommandToProcessor", [&] { return !e.addCommandToProcessor("p", "c", 1, 2, "a", "b"); }},
        {"destroyCommandProcessor", [&] { return !e.destroyCommandProcessor("p"); }},
        {"getSimRunState", [&] { return e.getSimRunState() == 0; }},
        {"getCurrentCaller", [&] { return e.getCurrentCaller().empty(); }},
        {"getSimControlRootSIOR", [&] { return e.getSimControlRootSIOR().empty(); }},
        {"MailBox::postMessage", [&] { mailBox->postMessage("m"); return mailBox->getErrorCode() == -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the code left by the previous case, which would otherwise let a case pass that
        // sets none.
        e.clearErrorCode();
        EXPECT_TRUE(c.failedAsExpected());
        // Takes the mailbox wrapper's code when e has none, because the last case fails on that
        // wrapper.
        EXPECT_EQ(-1, e.getErrorCode() == 0 ? mailBox->getErrorCode() : e.getErrorCode());
    }
    EXPECT_EQ("kept", text);
    EXPECT_EQ(99, number);
    EXPECT_FALSE(flag);
    EXPECT_EQ(9.5, real);
    EXPECT_EQ(std::vector<std::string>{"kept"}, entries);

    // Probes answer false without touching the error code.
    e.getCurrentTime();
    EXPECT_FALSE(e.isAlive());
    EXPECT_FALSE(e.isAliveStrict());
    EXPECT_FALSE(mailBox->isAlive());
    // The getCurrentTime call before the probes put this -1 in place. A probe that stored its own
    // outcome as 0 would have wiped it out.
    EXPECT_EQ(-1, e.getErrorCode());
    EXPECT_FALSE(e.getSIOR().empty()) << "the reference itself is still known";
}

// omniORB turns whatever a servant throws into a system exception before it reaches the caller,
// so the codes -2 and -3 of the wrappers' call pattern are checked with calls that throw themselves.
TEST(RemoteCallTest, CallPatternKeepsReplyCodeOrExceptionCode)
{
    using vlmExtAppsTransportLayer::detail::keepOutcome;
    // invoke receives the variable for the reply code, as a stub call does. returned tells whether
    // the call came back at all, whatever code it brought.
    struct Case
    {
        const char *name;
        std::function<void(CORBA::ULong &)> invoke;
        bool returned;
        std::int32_t code;
    };
    // A nonzero reply code still counts as returned; only an exception gives false. 2147483648 is
    // one more than a signed 32-bit number can hold and becomes INT32_MIN.
    const Case cases[] = {
        {"no error", [](CORBA::ULong &) {}, true, 0},
        {"reply code", [](CORBA::ULong &code) { code = 12; }, true, 12},
        {"reply code above 2147483647", [](CORBA::ULong &code) { code = 2147483648u; }, true, INT32_MIN},
        {"system exception", [](CORBA::ULong &) { throw CORBA::TRANSIENT(); }, false, -1},
        {"fatal broker error", [](CORBA::ULong &) { throw omniORB::fatalException(__FILE__, __LINE__, "test"); },
         false, -2},
        {"other exception", [](CORBA::ULong &) { throw std::runtime_error("test"); }, false, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects 99, so a code that was never written is noticed. The first case does not
        // touch its argument either, so its 0 has to come from keepOutcome.
        std::int32_t errorCode = 99;
        EXPECT_EQ(c.returned, keepOutcome(errorCode, c.invoke));
        EXPECT_EQ(c.code, errorCode);
    }
}
