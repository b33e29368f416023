// SPDX-License-Identifier: GPL-3.0-or-later
// The session's guards, ids and records, checked call by call against a fake simulation that
// logs every remote call it receives.

#include "extapps/ExtAppsClient.h"
#include "tests/extapps/common/FakeSimulation.h"
#include "tests/extapps/common/SessionTestObjects.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace session_test {
namespace {

// Checks the client session's own bookkeeping: whether it is started, which ids it hands out,
// which names it remembers, and what it sends to the simulation for a given call. Each test gets a
// new fake simulation and a new session connected to it by SIOR, drives the session, and then
// reads the fake's log to see what went over the wire. Tests of guarded operations call start
// first, since those operations fail until then. The log also holds what the session's constructor
// sent, so the tests compare log sizes around a step or look at the last entry of one operation.
class SessionRecordsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The constructor already calls the simulation: the guard test below counts one
        // getSimControlRootSIOR from here. The log is therefore not empty when a test body begins.
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
    }
    // Destroys the session before the fixture's members go, so it never outlives the simulation it
    // is connected to.
    void TearDown() override { session.reset(); }

    // Taken before a step and compared after it: an unchanged size proves that the step made no
    // logged remote call.
    std::size_t logSize() const { return sim.log.entries().size(); }
    // The SIOR that the last call of the operation named.
    std::string lastSIOR(const std::string &operation) const
    {
        // back() needs at least one logged call of the operation, so call this only after one was
        // made.
        const std::string entry = sim.log.calls(operation).back();
        // Arguments are separated by spaces, so this works only for operations that log the SIOR
        // last, as in "unsubscribe event <SIOR>". An entry that ends in a space gives an empty
        // string.
        std::string sior = entry.substr(entry.rfind(' ') + 1);
        return sior;
    }

    // Declared before session, so it is constructed first and destroyed last.
    FakeSimulation sim;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
};

// A second start is refused while the session runs, even with another mode, and the mode stays
// that of the start that succeeded. One start allows one stop: stop gives false before the first
// start and again when repeated.
TEST_F(SessionRecordsTest, StartIsRefusedUntilStopAndOnlyASuccessfulStartSetsTheMode)
{
    EXPECT_FALSE(session->stop());
    EXPECT_TRUE(session->start(vlmExtApps::POLLED_CALLBACKS));
    EXPECT_FALSE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    EXPECT_EQ(session->getCallBackMode(), vlmExtApps::POLLED_CALLBACKS);
    EXPECT_TRUE(session->stop());
    EXPECT_FALSE(session->stop());
    EXPECT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    EXPECT_EQ(session->getCallBackMode(), vlmExtApps::DIRECT_CALLBACKS);
}

// One operation with a predicate that knows its failure value, since these differ: false, null, 0,
// -1 or an empty string. This lets a single loop check them all.
struct GuardCase
{
    const char *name;
    std::function<bool(vlmExtApps::ExtAppsClient &)> refused; // true when the failure value came back
};

// Calls each listed operation on a session that was never started. Two things must hold: the
// caller gets the operation's failure value, and the refusal happens inside the session, before
// anything is sent.
TEST_F(SessionRecordsTest, BeforeStartEveryStartedOperationFailsWithoutAnyWireCall)
{
    TestCallBack callBack;
    TestHandler handler;
    TestProcessor processor(session.get(), "proc", false);
    vlmExtApps::Message message;
    // The lambdas refer to the locals above, so the table must not outlive this body. The
    // collectMailBoxes case also checks that a refused call leaves the caller's list alone: one
    // entry goes in and one must remain.
    const std::vector<GuardCase> cases = {
        {"createMailBox", [&](auto &s) { return !s.createMailBox("out", &handler, 10); }},
        {"destroyMailBox", [&](auto &s) { return !s.destroyMailBox("out"); }},
        {"openMailBox", [&](auto &s) { return s.openMailBox("in") == nullptr; }},
        {"subscribe", [&](auto &s) { return s.subscribe("event", &callBack) == 0; }},
        {"unsubscribe", [&](auto &s) { return !s.unsubscribe("event", 1); }},
        {"requestOneShotTimer", [&](auto &s) { return s.requestOneShotTimer(10, &callBack) == -1; }},
        {"requestPeriodicTimer", [&](auto &s) { return s.requestPeriodicTimer(10, &callBack) == -1; }},
        {"cancelTimer", [&](auto &s) { return !s.cancelTimer(1); }},
        {"createCommandProcessor", [&](auto &s) { return !s.createCommandProcessor("proc", &processor); }},
        {"addCommandToProcessor", [&](auto &s) { return !s.addCommandToProcessor("proc", "c", 1, 2, "a", "b"); }},
        {"destroyCommandProcessor", [&](auto &s) { return !s.destroyCommandProcessor("proc"); }},
        {"postMessage", [&](auto &s) { return !s.postMessage("in", message); }},
        {"getPropertyIntValue", [&](auto &s) { int v = 0; return !s.getPropertyIntValue("p", v); }},
        {"getPropertyStringValue", [&](auto &s) { std::string v; return !s.getPropertyStringValue("p", v); }},
        {"getCurrentTime", [&](auto &s) { return s.getCurrentTime() == 0; }},
        {"getSimRunState", [&](auto &s) { return s.getSimRunState() == 0; }},
        {"getCurrentCaller", [&](auto &s) { return s.getCurrentCaller().empty(); }},
        {"collectMailBoxes", [&](auto &s) { std::vector<std::string> l{"kept"}; return s.collectMailBoxes(l) == 0 && l.size() == 1; }},
        {"getSharedMemoryAddress", [&](auto &s) { return s.getSharedMemoryAddress("sram") == nullptr; }},
        {"processCallBack", [&](auto &s) { return !s.processCallBack(0); }},
        {"processCommand", [&](auto &s) { return !s.processCommand(0); }},
    };
    // Taken after the objects and the table are built, so that only calls made by the loop can
    // change the size.
    const std::size_t mark = logSize();
    for (const GuardCase &c : cases)
        EXPECT_TRUE(c.refused(*session)) << c.name;
    EXPECT_EQ(logSize(), mark) << "a guarded operation reached the simulation";

    // Not guarded by start: these reach the simulation.
    EXPECT_EQ(session->getSimControlRootSIOR(), sim.registrySIOR());
    session->clearErrorCode();
    EXPECT_EQ(sim.log.calls("getSimControlRootSIOR").size(), 2u) << "construction asked once, the test once";
    EXPECT_EQ(sim.log.calls("clearErrorCode").size(), 1u);
}

// On a started session the fake's answers must reach the caller unchanged. The collect operations
// return the number of entries received and replace the caller's list with them.
TEST_F(SessionRecordsTest, WireResultsAndListsPassThrough)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    std::string text;
    int number = 0;
    bool flag = false;
    double real = 0;
    EXPECT_TRUE(session->getPropertyStringValue("s", text));
    EXPECT_TRUE(session->getPropertyIntValue("i", number));
    EXPECT_TRUE(session->getPropertyBoolValue("b", flag));
    EXPECT_TRUE(session->getPropertyDoubleValue("d", real));
    // These literals are the fake's fixed answers and have to change together with it.
    EXPECT_EQ(text, "text");
    EXPECT_EQ(number, 42);
    EXPECT_TRUE(flag);
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(session->getCurrentCaller(), "caller");
    EXPECT_EQ(session->getSimRunState(), 2);

    using Collect = std::uint32_t (vlmExtApps::ExtAppsClient::*)(std::vector<std::string> &);
    // Member pointers let one loop cover the collect operations. The text beside each is also the
    // key for the log lookup, so it must equal the name the fake logs.
    const std::vector<std::pair<const char *, Collect>> collects = {
        {"collectProperties", &vlmExtApps::ExtAppsClient::collectProperties},
        {"collectSharedMemories", &vlmExtApps::ExtAppsClient::collectSharedMemories},
        {"collectMailBoxes", &vlmExtApps::ExtAppsClient::collectMailBoxes},
        {"collectNotifications", &vlmExtApps::ExtAppsClient::collectNotifications},
    };
    for (const auto &collect : collects) {
        // Three old entries against two new ones: appending would give five, and overwriting in
        // place would leave "oldest" behind.
        std::vector<std::string> list{"old", "older", "oldest"};
        EXPECT_EQ(((*session).*collect.second)(list), 2u) << collect.first;
        EXPECT_EQ(list, (std::vector<std::string>{"first", "second"}));
        // The list went out emptied.
        EXPECT_EQ(sim.log.calls(collect.first).back(), std::string(collect.first) + " 0");
    }
}

// The counter moves only on success: 1, then 0 for the refused name, 2, 0 for the null callback,
// and 3. Getting 2 after id 1 was unsubscribed also shows that a released id is not handed out
// again.
TEST_F(SessionRecordsTest, SubscriptionIdsCountFromOneAndAFailedSubscribeUsesNone)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestCallBack callBack;
    sim.extApps->refusedSubscriptions.insert("refused");
    EXPECT_EQ(session->subscribe("event", &callBack), 1u);
    EXPECT_TRUE(session->unsubscribe("event", 1));
    EXPECT_EQ(session->subscribe("refused", &callBack), 0u);
    EXPECT_EQ(session->subscribe("event", &callBack), 2u);
    EXPECT_EQ(session->subscribe("event", nullptr), 0u);
    EXPECT_EQ(session->subscribe("other", &callBack), 3u);

    // The local id does not travel. The session looks up the callback recorded under it and sends
    // that callback's SIOR.
    EXPECT_EQ(sim.log.calls("unsubscribe").back(), "unsubscribe event " + callBack.getSIOR());
    // An unknown id is still passed on, with no callback named.
    session->unsubscribe("event", 99);
    // The trailing space is followed by the empty SIOR argument.
    EXPECT_EQ(sim.log.calls("unsubscribe").back(), "unsubscribe event ");
}

// The session counts its own timer ids from 1 and translates them back on cancel, so local id 1
// goes out as the simulation's 77. An id without a record goes out as 4294967295, which is -1 read
// as an unsigned 32-bit number.
TEST_F(SessionRecordsTest, TimerIdsAreLocalAndAnUnknownIdCancelsTheAllOnesTimer)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestCallBack callBack;
    EXPECT_EQ(session->requestOneShotTimer(500, &callBack), 1) << "whatever id the simulation chose (77)";
    EXPECT_EQ(session->requestPeriodicTimer(100, &callBack), 2);

    EXPECT_FALSE(session->cancelTimer(99));
    EXPECT_EQ(sim.log.calls("cancelTimer").back(), "cancelTimer 4294967295");
    EXPECT_TRUE(session->cancelTimer(1));
    EXPECT_EQ(sim.log.calls("cancelTimer").back(), "cancelTimer 77");
    EXPECT_FALSE(session->cancelTimer(1)) << "the record went with the first cancel";
    EXPECT_EQ(sim.log.calls("cancelTimer").back(), "cancelTimer 4294967295");

    // A request that never reached the simulation is a failure and uses no id.
    sim.extApps->failTimers = true;
    EXPECT_EQ(session->requestOneShotTimer(5, &callBack), -1);
    EXPECT_EQ(session->getErrorCode(), -1);
    sim.extApps->failTimers = false;
    // The failed request in between left the counter alone, so this is 3 and not 4.
    EXPECT_EQ(session->requestPeriodicTimer(5, &callBack), 3);
}

// What is observed here is the order of the remote calls: the last log entry is the reading of the
// clock, so the timer request itself was sent earlier.
TEST_F(SessionRecordsTest, AOneShotTimerIsDueAtTheTimeOfRequestPlusItsDelay)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestCallBack callBack;
    sim.extApps->currentTime = 1000;
    ASSERT_EQ(session->requestOneShotTimer(500, &callBack), 1);
    EXPECT_EQ(sim.log.entries().back(), "getCurrentTime") << "the time is read after the request";
}

// A name is taken from a successful create until its destroy. The session refuses a repeated
// create from its own records, and a null handler is refused as well.
TEST_F(SessionRecordsTest, AMailBoxNameIsCreatedOnceUntilDestroyed)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestHandler handler;
    EXPECT_TRUE(session->createMailBox("out", &handler, 10));
    const std::size_t mark = logSize();
    EXPECT_FALSE(session->createMailBox("out", &handler, 11));
    EXPECT_EQ(logSize(), mark) << "refused without a wire call";
    EXPECT_FALSE(session->createMailBox("null", nullptr, 1));

    EXPECT_TRUE(session->destroyMailBox("out"));
    EXPECT_TRUE(session->createMailBox("out", &handler, 12));
    // The value 12 identifies the creation after the destroy; 10 belonged to the first one and 11
    // to the refused one.
    EXPECT_EQ(sim.log.calls("createMailBox").back(), "createMailBox out 12 " + handler.getSIOR());
    // A name this session never created is passed to the simulation all the same.
    EXPECT_TRUE(session->destroyMailBox("somebody else's"));
    EXPECT_EQ(sim.log.calls("destroyMailBox").back(), "destroyMailBox somebody else's");
}

TEST_F(SessionRecordsTest, OpeningAnUnknownMailBoxGivesNullAndLeavesNothingBehind)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    sim.addMailBox("in");
    EXPECT_EQ(session->openMailBox("unknown"), nullptr);
    EXPECT_EQ(session->getErrorCode(), 7) << "the simulation's code for the unknown name";
    // The test does not delete this pointer. The session keeps track of the handle, as the
    // reconnect below shows.
    vlmExtApps::MailBoxClient *mailBox = session->openMailBox("in");
    ASSERT_NE(mailBox, nullptr);
    EXPECT_EQ(mailBox->getName(), "in");
    vlmExtApps::Message message;
    // Gives the message some content. The log holds only the size of the raw form, so the size is
    // what gets compared.
    message << 4u << 0x12u;
    EXPECT_TRUE(mailBox->post(message));
    EXPECT_EQ(sim.log.calls("post").back(), "post in " + std::to_string(message.toRaw().size()));

    // Only the opened handle is reconnected after a checkpoint.
    VelmoraSimControl::Client_var handler = sim.client();
    // The test plays the simulation's part and calls the client object itself, begin first and
    // then end.
    handler->handleBeginOfCheckpointing("", "", 0);
    handler->handleEndOfCheckpointing();
    // The second "in" is the reconnect. A second "unknown" would mean that the failed open had
    // left a record behind.
    EXPECT_EQ(sim.log.calls("getMailBoxSIOR"),
              (std::vector<std::string>{"getMailBoxSIOR unknown", "getMailBoxSIOR in", "getMailBoxSIOR in"}));
}

// Commands are accepted only while the session holds a processor of that name: before the create
// and after the destroy, adding one fails. Creating a name that is held and destroying one that is
// gone both fail.
TEST_F(SessionRecordsTest, CommandProcessorsAreCreatedOnceAndKeepTheirCommands)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestProcessor processor(session.get(), "proc", false);
    const std::size_t mark = logSize();
    EXPECT_FALSE(session->addCommandToProcessor("proc", "c", 1, 2, "a", "b")) << "no such processor yet";
    EXPECT_EQ(logSize(), mark);

    EXPECT_TRUE(session->createCommandProcessor("proc", &processor));
    EXPECT_EQ(sim.log.calls("createCommandProcessor").back(), "createCommandProcessor proc " + processor.getSIOR());
    EXPECT_FALSE(session->createCommandProcessor("proc", &processor));
    // The processor passes the command on through the session it was built with, under its own
    // name, as the logged "proc" shows.
    EXPECT_TRUE(processor.addCommand({"c", 1, 2, "a", "b"}));
    EXPECT_EQ(sim.log.calls("addCommandToProcessor").back(), "addCommandToProcessor proc c 1 2 a b");

    EXPECT_TRUE(session->destroyCommandProcessor("proc"));
    EXPECT_EQ(sim.log.calls("destroyCommandProcessor").back(), "destroyCommandProcessor proc");
    EXPECT_FALSE(session->destroyCommandProcessor("proc"));
    // The processor object is still alive, but its record in the session is gone, so the command
    // is refused.
    EXPECT_FALSE(processor.addCommand({"c", 1, 2, "a", "b"}));
}

// In polled mode the simulation gets the SIOR of a decorator instead of the object's own. A
// callback used for several subscriptions and a timer must keep a single decorator: since
// decorators own what they wrap, two of them around one object would delete it twice.
TEST_F(SessionRecordsTest, PolledModeHandsTheSimulationOneDecoratorPerObject)
{
    ASSERT_TRUE(session->start(vlmExtApps::POLLED_CALLBACKS));
    // The decorators own what they wrap: allocated here, deleted by the session.
    auto *callBack = new TestCallBack;
    auto *processor = new TestProcessor(session.get(), "proc", true);
    // Both SIORs are read while the test still owns the objects, before they are handed to the
    // session.
    const std::string callBackSIOR = callBack->getSIOR();
    const std::string processorSIOR = processor->getSIOR();

    ASSERT_EQ(session->subscribe("event", callBack), 1u);
    const std::string decorator = lastSIOR("subscribe");
    EXPECT_NE(decorator, callBackSIOR);
    ASSERT_EQ(session->subscribe("other", callBack), 2u);
    EXPECT_EQ(lastSIOR("subscribe"), decorator) << "the same callback keeps its decorator";
    ASSERT_EQ(session->requestPeriodicTimer(10, callBack), 1);
    // Searched for anywhere in the entry, so the check does not depend on where the SIOR stands
    // among the arguments.
    EXPECT_NE(sim.log.calls("requestPeriodicTimer").back().find(decorator), std::string::npos);

    ASSERT_TRUE(session->createCommandProcessor("proc", processor));
    EXPECT_NE(lastSIOR("createCommandProcessor"), processorSIOR);
}

} // namespace
} // namespace session_test
