// SPDX-License-Identifier: GPL-3.0-or-later
// Polled callbacks and command processors: the simulation's calls, made here from threads of
// the test through the generated stubs (as a broker thread would deliver them), wait until the
// polling thread has run the application's object.

#include "extapps/ExtAppsClient.h"
#include "extapps/PollingDecorators.h"
#include "tests/extapps/common/FakeSimulation.h"
#include "tests/extapps/common/SessionTestObjects.h"

#include "vlmExtAppsCallBackPhysicalLayer.hh"
#include "vlmExtAppsCommandProcessorPhysicalLayer.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace session_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The caller owns the returned reference and must put it in a _var: _narrow gives a reference of
// its own, while the untyped one is released here.
vlmExtAppsCallBackPhysicalLayer::CallBack_ptr callBackStub(const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    return vlmExtAppsCallBackPhysicalLayer::CallBack::_narrow(object);
}

// Same ownership as callBackStub: the result belongs in a _var.
vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor_ptr processorStub(const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    return vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor::_narrow(object);
}

// The simulation executing a callback: the error code of the reply.
std::int32_t simulationExecutes(const std::string &sior)
{
    vlmExtAppsCallBackPhysicalLayer::CallBack_var stub = callBackStub(sior);
    // A starting value that no test expects, so a reply that left the code unset could not pass
    // for 0 or for a code set by a callback.
    CORBA::Long code = 12345;
    stub->execute(code);
    return code;
}

// Each test plays both sides: the fixture's thread is the application that polls, and threads
// started with std::async are the simulation, which calls through the SIOR found in the fake
// simulation's log. Those calls block until the polling thread has served them, so making one on
// the polling thread itself would hang the test.
class PollingTest : public ::testing::Test
{
protected:
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void start(vlmExtApps::CallBackMode mode)
    {
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(session->start(mode));
    }
    // Ends the session while the fake simulation still exists. By now the locals of the test body
    // are gone, including those that onExecute lambdas hold by reference.
    void TearDown() override { session.reset(); }

    // Subscribes a new callback (owned by its decorator from then on) and gives the SIOR that the
    // simulation received.
    std::string subscribeNew(TestCallBack *callBack)
    {
        // An id of 0 means that the subscription was refused.
        EXPECT_NE(session->subscribe("event", callBack), 0u);
        const std::string entry = sim.log.calls("subscribe").back();
        // The SIOR is the last word of the log entry: from "subscribe event X" the part after the
        // last space is "X".
        return entry.substr(entry.rfind(' ') + 1);
    }

    // Declared before the session so that it is destroyed after it; the session is built on this
    // object's SIOR.
    FakeSimulation sim;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
};

TEST_F(PollingTest, NothingPendingOrNotPolledReturnsAtOnce)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto begin = Clock::now();
    EXPECT_FALSE(session->processCallBack(0));
    EXPECT_FALSE(session->processCommand(0));
    // The bound covers both calls above, the one for callbacks and the one for commands.
    EXPECT_LT(Clock::now() - begin, 1s) << "a zero timeout does not wait";
    begin = Clock::now();
    EXPECT_FALSE(session->processCallBack(100));
    EXPECT_GE(Clock::now() - begin, 100ms) << "a finite timeout is waited out";

    // The mode is an argument of start, so changing it takes a stop and a new start of the same
    // session.
    session->stop();
    session->start(vlmExtApps::DIRECT_CALLBACKS);
    begin = Clock::now();
    // The long timeout is the point: returning within a second shows that it was not waited out.
    EXPECT_FALSE(session->processCallBack(5000)) << "direct mode has nothing to poll";
    EXPECT_LT(Clock::now() - begin, 1s);
}

TEST_F(PollingTest, APolledCallBackRunsOnThePollingThreadAndTheSimulationWaitsForIt)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto *callBack = new TestCallBack;
    // Set before the subscription, so that no call can find the callback without its behaviour.
    callBack->onExecute = [](TestCallBack &self) { self.setErrorCode(5); };
    const std::string sior = subscribeNew(callBack);

    // Atomic because the simulation's thread writes it while this thread reads it.
    std::atomic<bool> replied{false};
    auto simulation = std::async(std::launch::async, [&] {
        const std::int32_t code = simulationExecutes(sior);
        replied = true;
        return code;
    });
    // Time for the call to arrive. If the machine is slow and it has not, the two checks below
    // still hold, so the sleep cannot cause a false failure.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(replied) << "the simulation's call returned before the callback ran";
    EXPECT_EQ(callBack->record.size(), 0u);

    ASSERT_TRUE(session->processCallBack(5000));
    // get would block without limit on a lost reply; the bounded wait comes first and turns that
    // into a failure.
    ASSERT_EQ(simulation.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(simulation.get(), 5) << "the reply carries the application callback's error code";
    // The record holds the id of the thread of each run, so this one comparison checks both that
    // it ran once and that it ran here.
    EXPECT_EQ(callBack->record.entries(), std::vector<std::string>{currentThread()});
}

TEST_F(PollingTest, ConcurrentCallsFromSeveralThreadsAreServedOneByOneAndNeverMixed)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    constexpr int CALLS = 4;
    std::vector<TestCallBack *> callBacks;
    std::vector<std::string> siors;
    for (int i = 0; i < CALLS; ++i) {
        callBacks.push_back(new TestCallBack);
        // The codes are 11 to 14, distinct and none of them 0, so a reply given to the wrong
        // caller or left at its default shows up below.
        const std::int32_t code = 11 + i;
        callBacks.back()->onExecute = [code](TestCallBack &self) { self.setErrorCode(code); };
        siors.push_back(subscribeNew(callBacks.back()));
    }

    std::vector<std::future<std::int32_t>> simulation;
    // i is captured by value because the loop changes it while the threads start; siors is
    // complete by now and can be shared by reference.
    for (int i = 0; i < CALLS; ++i)
        simulation.push_back(std::async(std::launch::async, [&, i] { return simulationExecutes(siors[i]); }));

    int served = 0;
    // Polls in slices of 100 ms until four calls have been served. The deadline ends the loop if
    // one of them never arrives, and the count below then reports it.
    const auto deadline = Clock::now() + 10s;
    while (served < CALLS && Clock::now() < deadline)
        served += session->processCallBack(100) ? 1 : 0;
    EXPECT_EQ(served, CALLS);

    for (int i = 0; i < CALLS; ++i) {
        ASSERT_EQ(simulation[i].wait_for(5s), std::future_status::ready) << i;
        EXPECT_EQ(simulation[i].get(), 11 + i) << "each caller gets the answer of its own callback";
        // One entry per callback: none was run twice in place of another, and none ran on the
        // thread of its caller.
        EXPECT_EQ(callBacks[i]->record.entries(), std::vector<std::string>{currentThread()}) << i;
    }
}

TEST_F(PollingTest, ACallBackThatThrowsStillReleasesTheSimulationWithASystemException)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto *throwing = new TestCallBack;
    throwing->onExecute = [](TestCallBack &) { throw std::runtime_error("callback broke"); };
    auto *healthy = new TestCallBack;
    // Both are subscribed before the failure, so the second call tests the same session after the
    // exception and not a fresh registration.
    const std::string throwingSIOR = subscribeNew(throwing);
    const std::string healthySIOR = subscribeNew(healthy);

    auto first = std::async(std::launch::async, [&] { return simulationExecutes(throwingSIOR); });
    // Capturing starts before the poll, since the callback runs, throws and is reported inside
    // processCallBack.
    testing::internal::CaptureStderr();
    // A callback that throws still counts as served, and its exception does not leave
    // processCallBack on the application's side.
    EXPECT_TRUE(session->processCallBack(5000));
    ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
    // The future stores what the stub threw on the other thread, and get throws it again here. A
    // runtime_error is unknown to the interface, so the broker turns it into UNKNOWN.
    EXPECT_THROW(first.get(), CORBA::UNKNOWN) << "the exception reaches the simulation as the broker reports it";
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("callback broke"), std::string::npos) << written;

    // The hand-over is clean for the next call.
    auto second = std::async(std::launch::async, [&] { return simulationExecutes(healthySIOR); });
    EXPECT_TRUE(session->processCallBack(5000));
    ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
    // A code of 0 shows that nothing of the failed call was left over for this one.
    EXPECT_EQ(second.get(), 0);
}

// Waits, bounded, until the oneway clear has reached the object.
bool clearedWithin(const nVelmora::nCorbaTransportLayer::MixinErrorCode &object, std::chrono::seconds limit)
{
    // A oneway call returns before the object has handled it, so the code has to be polled for;
    // reading it once could still find the old value.
    const auto deadline = Clock::now() + limit;
    while (object.getErrorCode() != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    // Read again after the loop, so that a clear arriving just at the deadline still counts.
    return object.getErrorCode() == 0;
}

// A code the application set is repeated in every reply until the simulation clears it, then 0,
// as without a decorator: the clear sent to the decorator reaches the wrapped object.
TEST_F(PollingTest, TheSimulationsClearReachesTheObjectBehindADecorator)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto *callBack = new TestCallBack;
    // A plain int is enough: the lambda runs inside processCallBack, on this same thread.
    int runs = 0;
    callBack->onExecute = [&runs](TestCallBack &self) {
        // Only the first run sets the code. The second 6 expected below therefore has to come from
        // the stored code and not from the application setting it again.
        if (++runs == 1)
            self.setErrorCode(6);
    };
    const std::string callBackSIOR = subscribeNew(callBack);
    // One full round: the call starts on its own thread, is served here, and its reply is
    // returned.
    auto execute = [&] {
        auto simulation = std::async(std::launch::async, [&] { return simulationExecutes(callBackSIOR); });
        EXPECT_TRUE(session->processCallBack(5000));
        EXPECT_EQ(simulation.wait_for(5s), std::future_status::ready);
        return simulation.get();
    };
    EXPECT_EQ(execute(), 6);
    EXPECT_EQ(execute(), 6) << "repeated until cleared";
    vlmExtAppsCallBackPhysicalLayer::CallBack_var callBackReference = callBackStub(callBackSIOR);
    // Sent to the SIOR the simulation was given, which is the decorator's, while the check that
    // follows reads the wrapped callback directly.
    callBackReference->clearErrorCode();
    EXPECT_TRUE(clearedWithin(*callBack, 5s));
    EXPECT_EQ(execute(), 0);

    auto *processor = new TestProcessor(session.get(), "proc", true);
    // The counter is shared by both halves of the test, so it starts again for the processor.
    runs = 0;
    processor->onProcess = [&runs](TestProcessor &self) {
        if (++runs == 1)
            self.setErrorCode(8);
    };
    ASSERT_TRUE(session->createCommandProcessor("proc", processor));
    const std::string entry = sim.log.calls("createCommandProcessor").back();
    vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor_var processorReference =
        processorStub(entry.substr(entry.rfind(' ') + 1));
    auto process = [&] {
        auto simulation = std::async(std::launch::async, [&] {
            vlmExtAppsCommandProcessorPhysicalLayer::StringList arguments;
            CORBA::Long code = 12345;
            // The _var frees the returned string, which is of no interest here; only the code is.
            CORBA::String_var result = processorReference->doProcess(arguments, code);
            return static_cast<std::int32_t>(code);
        });
        EXPECT_TRUE(session->processCommand(5000));
        EXPECT_EQ(simulation.wait_for(5s), std::future_status::ready);
        return simulation.get();
    };
    EXPECT_EQ(process(), 8);
    EXPECT_EQ(process(), 8) << "repeated until cleared";
    // The same route as for the callback: the clear goes to the registered reference and must
    // arrive at the processor itself.
    processorReference->clearErrorCode();
    EXPECT_TRUE(clearedWithin(*processor, 5s));
    EXPECT_EQ(process(), 0);
}

// A registration that fails leaves the callback or processor with the application, which may
// delete it; one that succeeds hands it to the session for good.
TEST_F(PollingTest, AFailedRegistrationLeavesTheObjectToTheApplication)
{
    // Counts its destructions in a counter that outlives it, so that the test can tell who deleted
    // which object after it is gone.
    struct TrackedCallBack : TestCallBack
    {
        explicit TrackedCallBack(std::atomic<int> &destroyed) : destroyed(destroyed) {}
        ~TrackedCallBack() override { ++destroyed; }
        std::atomic<int> &destroyed;
    };
    struct TrackedProcessor : TestProcessor
    {
        TrackedProcessor(vlmExtApps::ExtAppsClient *s, std::atomic<int> &destroyed)
            : TestProcessor(s, "refused", true), destroyed(destroyed)
        {
        }
        ~TrackedProcessor() override { ++destroyed; }
        std::atomic<int> &destroyed;
    };
    start(vlmExtApps::POLLED_CALLBACKS);
    // The names must be in place before the registrations below, which are refused by name.
    sim.extApps->refusedSubscriptions.insert("refused");
    sim.extApps->refusedProcessors.insert("refused");
    std::atomic<int> refusedDestroyed{0};
    std::atomic<int> acceptedDestroyed{0};

    auto *refusedSubscription = new TrackedCallBack(refusedDestroyed);
    EXPECT_EQ(session->subscribe("refused", refusedSubscription), 0u);
    auto *refusedProcessor = new TrackedProcessor(session.get(), refusedDestroyed);
    EXPECT_FALSE(session->createCommandProcessor("refused", refusedProcessor));
    auto *accepted = new TrackedCallBack(acceptedDestroyed);
    EXPECT_EQ(session->subscribe("event", accepted), 1u);
    // Switched on only now, so that it affects the two timer requests and not the subscriptions
    // before them.
    sim.extApps->failTimers = true;
    auto *refusedTimer = new TrackedCallBack(refusedDestroyed);
    EXPECT_EQ(session->requestOneShotTimer(10, refusedTimer), -1);
    // The second registration of an object the session already owns. Its failure must not hand the
    // object back, or both sides would delete it.
    EXPECT_EQ(session->requestPeriodicTimer(10, accepted), -1) << "already the session's: stays so";

    // Done here and not left to TearDown because the counters are to be read, and the refused
    // objects deleted, after the session has gone.
    session.reset();
    EXPECT_EQ(acceptedDestroyed, 1) << "deleted with the session, once";
    // ASSERT and not EXPECT: if the session had deleted one of these, going on would delete it a
    // second time.
    ASSERT_EQ(refusedDestroyed, 0) << "the session deleted what it never took";
    delete refusedSubscription;
    delete refusedProcessor;
    delete refusedTimer;
}

// One run of the test below; throws decides whether the caller should see an exception or a
// result.
struct CommandCase
{
    const char *name;
    vlmExtApps::CallBackMode mode;
    bool throws;
};

// The processor is polled by its own constructor argument, true, and not by the session's mode, so
// processCommand has to serve it in direct mode as well.
TEST_F(PollingTest, APolledProcessorRunsOnThePollingThreadInEitherMode)
{
    const std::vector<CommandCase> cases = {
        {"direct mode", vlmExtApps::DIRECT_CALLBACKS, false},
        {"polled mode", vlmExtApps::POLLED_CALLBACKS, false},
        {"processor throws", vlmExtApps::DIRECT_CALLBACKS, true},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.mode);
        auto *processor = new TestProcessor(session.get(), "proc", true);
        processor->onProcess = [&c](TestProcessor &self) {
            if (c.throws)
                throw std::runtime_error("processor broke");
            self.setErrorCode(9);
        };
        ASSERT_TRUE(session->createCommandProcessor("proc", processor));
        const std::string entry = sim.log.calls("createCommandProcessor").back();
        const std::string sior = entry.substr(entry.rfind(' ') + 1);

        auto simulation = std::async(std::launch::async, [&] {
            vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor_var stub = processorStub(sior);
            vlmExtAppsCommandProcessorPhysicalLayer::StringList arguments;
            // The length has to be set before elements are assigned. An element takes over a plain
            // char pointer, hence the copies made with string_dup.
            arguments.length(2);
            arguments[0] = CORBA::string_dup("a");
            arguments[1] = CORBA::string_dup("b");
            CORBA::Long code = 12345;
            CORBA::String_var result = stub->doProcess(arguments, code);
            // The arguments travel both ways, so their length is read again after the call. For
            // "a" and "b" the result "a+b" is followed by " |", then " a", " b" and the " seen"
            // that the processor added.
            std::string seen = std::string(result.in()) + " |";
            for (CORBA::ULong i = 0; i < arguments.length(); ++i)
                seen += std::string(" ") + arguments[i].in();
            return std::make_pair(seen, static_cast<std::int32_t>(code));
        });
        // Captured and dropped in each case, so that the report of the expected exception does not
        // clutter the test's output.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(session->processCommand(5000));
        ASSERT_EQ(simulation.wait_for(5s), std::future_status::ready);
        testing::internal::GetCapturedStderr();
        if (c.throws) {
            EXPECT_THROW(simulation.get(), CORBA::UNKNOWN);
        } else {
            const auto [seen, code] = simulation.get();
            EXPECT_EQ(seen, "a+b | a b seen");
            EXPECT_EQ(code, 9);
        }
        EXPECT_EQ(processor->record.entries(), std::vector<std::string>{currentThread()});
        // Ends this session before the next round; start builds the new client before it lets go
        // of an old one, and two would exist at once.
        session.reset();
    }
}

TEST_F(PollingTest, DestroyingTheSessionReleasesACallWaitingForThePollingThread)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto *callBack = new TestCallBack; // deleted with the session
    std::atomic<bool> ran{false};
    callBack->onExecute = [&ran](TestCallBack &) { ran = true; };
    const std::string sior = subscribeNew(callBack);
    auto simulation = std::async(std::launch::async, [&] { return simulationExecutes(sior); });
    // Lets the call reach its wait, which is the state the destruction has to deal with.
    std::this_thread::sleep_for(50ms);

    testing::internal::CaptureStderr();
    // Destroyed on another thread so that the time it takes can be bounded with wait_for.
    auto destruction = std::async(std::launch::async, [&] { session.reset(); });
    ASSERT_EQ(destruction.wait_for(10s), std::future_status::ready) << "destruction hangs on the waiting call";
    ASSERT_EQ(simulation.wait_for(5s), std::future_status::ready);
    testing::internal::GetCapturedStderr();
    // The waiting caller is released with an exception, not with a reply that would look as if the
    // callback had run.
    EXPECT_THROW(simulation.get(), CORBA::UNKNOWN);
    EXPECT_FALSE(ran) << "never run";
}

TEST_F(PollingTest, PollingStopsWhileSuspendedAndResumesAfterReconnection)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto *callBack = new TestCallBack;
    const std::string sior = subscribeNew(callBack);
    // The session's own object as the simulation sees it; the checkpoint calls on it suspend and
    // reconnect the session.
    VelmoraSimControl::Client_var handler = sim.client();
    handler->handleBeginOfCheckpointing("", "", 0);
    EXPECT_FALSE(session->processCallBack(0));

    auto simulation = std::async(std::launch::async, [&] { return simulationExecutes(sior); });
    std::this_thread::sleep_for(50ms);
    // The call has had time to arrive and still must not be served, even though the poll waits for
    // it.
    EXPECT_FALSE(session->processCallBack(100)) << "suspended: the call waits for the reconnection";
    handler->handleEndOfCheckpointing();
    // The same SIOR is subscribed again, so the call already waiting still belongs to a valid
    // registration.
    EXPECT_EQ(sim.log.calls("subscribe").back(), "subscribe event " + sior) << "the decorator again";
    // Serves the call made during the suspension; no new one is sent.
    EXPECT_TRUE(session->processCallBack(5000));
    ASSERT_EQ(simulation.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(simulation.get(), 0);
}

TEST_F(PollingTest, APollingThreadWaitingWithoutLimitDoesNotHoldUpACheckpoint)
{
    start(vlmExtApps::POLLED_CALLBACKS);
    auto *callBack = new TestCallBack;
    const std::string sior = subscribeNew(callBack);
    // A local of the test, so it is gone before TearDown destroys the session it was given.
    RecordingParticipant participant(session.get());
    VelmoraSimControl::Client_var handler = sim.client();

    // A timeout of -1 waits until a callback comes, so from here on only a call can end this
    // thread's wait.
    auto polling = std::async(std::launch::async, [&] { return session->processCallBack(-1); });
    // Give the polling thread the time to reach its wait; the checkpoint must not depend on it.
    std::this_thread::sleep_for(50ms);
    auto checkpoint = std::async(std::launch::async, [&] { return bool(handler->handleBeginOfCheckpointing("", "", 0)); });
    const bool finished = checkpoint.wait_for(20s) == std::future_status::ready;
    // EXPECT and not ASSERT: returning here would destroy the future of the polling thread, whose
    // destructor waits for it, and without the callback sent below it would not end.
    EXPECT_TRUE(finished) << "the checkpoint waits for the polling thread";
    EXPECT_EQ(participant.record.size(), 2u);

    // A callback still on its way is served by the waiting thread, which lets a stuck checkpoint
    // go on too.
    auto simulation = std::async(std::launch::async, [&] { return simulationExecutes(sior); });
    // A poll begun while suspended returns false, as the test before shows; this one was already
    // waiting and still serves the call.
    ASSERT_EQ(polling.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(polling.get());
    ASSERT_EQ(simulation.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(checkpoint.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(checkpoint.get());
    // The run state is still that of the checkpoint although a callback was served meanwhile; it
    // changes only with the end call below.
    EXPECT_EQ(session->getSimRunState(), 4);
    handler->handleEndOfCheckpointing();
    EXPECT_EQ(session->getSimRunState(), 2);
}

} // namespace
} // namespace session_test
