// SPDX-License-Identifier: GPL-3.0-or-later
// The checkpoint/restore handler and the session's suspension and reconnection, driven by
// notifications sent from the test thread to the handler that registered with a fake
// simulation.

#include "tests/extapps/checkpoint/CheckpointFixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace session_test {
namespace {

using namespace std::chrono_literals;

// One test expects this text only at the start of the captured output and another expects it
// followed by the registry's own message, so the leading and trailing newlines are part of what is
// compared.
const char *const LOST_CONNECTION =
    "\nFATAL ERROR: Lost connection to simulation during Checkpoint Restore procedure.\n";

TEST_F(CheckpointTest, RegistersOnceUnderClassNameWithTheTextAsSecondText)
{
    // The whole list of registerClient entries is compared, not just a match within it, so a
    // second registration would fail here as well as a wrong text. The id 31 in the withdrawal
    // below is the same one that setDisableCheckpointing and signalClientReady carry in later
    // tests.
    EXPECT_EQ(sim.log.calls("registerClient"), std::vector<std::string>{"registerClient generic_ext_app [] [text]"});
    session.reset();
    EXPECT_EQ(sim.log.calls("unregisterClient"), std::vector<std::string>{"unregisterClient 31"});
}

// One way for the handler's set-up to fail. breakIt runs before the session is constructed. The
// reason is a function and not a plain string because one message ends with the registry SIOR of
// the case's own simulation, which exists only once the loop has made it.
struct FailedHandlerCase
{
    const char *name;
    std::function<void(FakeSimulation &)> breakIt;
    std::function<std::string(FakeSimulation &)> reason;
};

TEST(CheckpointHandlerFailure, WarnsWithTheReasonAndLeavesNothingReachable)
{
    const std::vector<FailedHandlerCase> cases = {
        {"no root SIOR", [](FakeSimulation &s) { s.extApps->rootSIOR.clear(); },
         [](FakeSimulation &) { return std::string("could not determine SimControl Root SIOR"); }},
        {"no control service", [](FakeSimulation &s) { s.registry->remove("SimControl"); },
         [](FakeSimulation &) { return std::string("a CORBA exception occurred"); }},
        {"control service of another type",
         [](FakeSimulation &s) {
             // A live object of a different interface is put where the control service belongs.
             // The look-up therefore succeeds and only the narrowing yields nil, which gives
             // another message than the case above, where the entry is gone and an exception is
             // reported.
             CORBA::Object_var other = s.nameService->_this();
             s.registry->set("SimControl", other);
         },
         [](FakeSimulation &s) { return "the SimControl SIOR resolved to a nil object - " + s.registrySIOR(); }},
        {"registration refused", [](FakeSimulation &s) { s.control->registerResult = false; },
         [](FakeSimulation &) { return std::string("registerClient returned false"); }},
    };
    for (const FailedHandlerCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own simulation, because breakIt damages it for good and the log has
        // to start empty for the setDisableCheckpointing check at the end of the loop.
        FakeSimulation sim;
        c.breakIt(sim);
        // The warning is written by the session's constructor, so capturing starts before it and
        // stops right after it. Whatever start() and the participant write later stays out of the
        // exact comparison.
        testing::internal::CaptureStderr();
        auto session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, "WARNING: unable to connect to Checkpoint/Restore service inside the simulation.\n"
                           "         Using the Checkpoint/Restore facility of the simulation may cause this "
                           "application to crash or misbehave.\n"
                           "         The following problem occured: " +
                               c.reason(sim) + "\n");

        // A handler that the simulation got to know before the failure is gone from the broker.
        VelmoraSimControl::Client_var handler = sim.client();
        // A nil reference means the set-up failed before the simulation was given a handler, so
        // there is nothing to look for. Otherwise the broker may answer that the object does not
        // exist or raise a system exception. Both count as gone, which is why the flag starts out
        // true and only a plain "exists" makes it false.
        if (!CORBA::is_nil(handler)) {
            bool gone = true;
            try {
                gone = handler->_non_existent();
            } catch (const CORBA::SystemException &) {
            }
            EXPECT_TRUE(gone);
        }

        // The session works on without checkpoint/restore support.
        ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
        RecordingParticipant participant(session.get());
        // A participant that joins a session with a working handler logs one
        // setDisableCheckpointing. Here there must be none, while the run state 2 shows that
        // ordinary calls still reach the simulation.
        EXPECT_TRUE(sim.log.calls("setDisableCheckpointing").empty());
        EXPECT_EQ(session->getSimRunState(), 2);
    }
}

TEST(CheckpointHandlerFailure, WithoutExtAppsTheSessionWarnsAndRefusesEverything)
{
    testing::internal::CaptureStderr();
    vlmExtApps::ExtAppsClient session("not an object reference", "generic_ext_app", "");
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("The following problem occured: could not determine SimControl Root SIOR\n"),
              std::string::npos)
        << written;
    // start() succeeds even though the reference was unusable; the missing connection shows in the
    // calls after it. Run state 0 stands for a session without a connection throughout these
    // tests, as against 4 while suspended and 2 from the connected fake.
    EXPECT_TRUE(session.start(vlmExtApps::DIRECT_CALLBACKS));
    EXPECT_FALSE(session.isAlive());
    EXPECT_EQ(session.getSimRunState(), 0);
    EXPECT_EQ(session.openMailBox("HARDWARE.GPIO.DigitalIn"), nullptr);
}

TEST_F(CheckpointTest, CheckpointWithoutParticipantWithdrawsEverythingInOrderAndRepliesTrue)
{
    TestCallBack callBack;
    TestHandler handler;
    TestProcessor processor(session.get(), "proc", false);
    sim.addMailBox("in");
    ASSERT_EQ(session->subscribe("event", &callBack), 1u);
    // The ids returned here, 1 and 2, are the session's own. The simulation numbers the same
    // timers 77 and 78, and those are the numbers that have to appear in the cancelTimer entries
    // below.
    ASSERT_EQ(session->requestPeriodicTimer(100, &callBack), 1);
    ASSERT_EQ(session->requestOneShotTimer(50, &callBack), 2);
    ASSERT_NE(session->openMailBox("in"), nullptr);
    ASSERT_TRUE(session->createMailBox("out", &handler, 10));
    ASSERT_TRUE(session->createCommandProcessor("proc", &processor));
    const std::string callBackSIOR = callBack.getSIOR();

    // The mark is the number of entries so far, and logSince() returns what was added after it.
    // Taken at this point, it keeps the set-up calls above out of the comparison.
    const std::size_t mark = sim.log.entries().size();
    EXPECT_TRUE(client->handleBeginOfCheckpointing("one", "two", 3));
    // The time tells the one-shot timers still to come from those that fired.
    EXPECT_EQ(logSince(mark), (std::vector<std::string>{"unsubscribe event " + callBackSIOR, "getCurrentTime",
                                                        "cancelTimer 77", "cancelTimer 78", "destroyMailBox out",
                                                        "destroyCommandProcessor proc"}));

    // Suspended: the run state needs no wire call, everything else is refused without one.
    const std::size_t suspendedMark = sim.log.entries().size();
    EXPECT_EQ(session->getSimRunState(), 4);
    // A refusal takes the form of each method's failure value: false, or 0 for a subscription.
    // isAlive() still answers true, so a caller cannot use it to tell a suspended session from a
    // working one.
    EXPECT_FALSE(session->createMailBox("other", &handler, 1));
    EXPECT_EQ(session->subscribe("event", &callBack), 0u);
    EXPECT_TRUE(session->isAlive());
    EXPECT_FALSE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    EXPECT_EQ(logSince(suspendedMark), std::vector<std::string>{});
}

TEST_F(CheckpointTest, EndOfCheckpointingSetsEverythingUpAgainWithTheSameObjects)
{
    TestCallBack callBack;
    TestHandler handler;
    TestProcessor processor(session.get(), "proc", false);
    sim.addMailBox("in");
    ASSERT_EQ(session->subscribe("event", &callBack), 1u);
    ASSERT_EQ(session->requestPeriodicTimer(100, &callBack), 1);
    vlmExtApps::MailBoxClient *mailBox = session->openMailBox("in");
    ASSERT_NE(mailBox, nullptr);
    ASSERT_TRUE(session->createMailBox("out", &handler, 10));
    ASSERT_TRUE(session->createCommandProcessor("proc", &processor));
    ASSERT_TRUE(processor.addCommand({"cmd", 1, 2, "a", "b"}));
    ASSERT_TRUE(client->handleBeginOfCheckpointing("one", "two", 3));
    // The application keeps its mailBox pointer across the suspension. Posting through it is
    // refused for now and works again after the end of checkpointing, without opening the mailbox
    // a second time.
    EXPECT_FALSE(mailBox->post(vlmExtApps::Message()));

    const std::size_t mark = sim.log.entries().size();
    EXPECT_TRUE(client->handleEndOfCheckpointing());
    // The order matters: the control service names the simulation, its name service yields the
    // ExtApps reference, and only then are the records set up again. A processor has to exist
    // before its command can be added, so addCommandToProcessor comes last. The SIORs are those of
    // the original callback, handler and processor objects.
    EXPECT_EQ(logSince(mark),
              (std::vector<std::string>{"getSimulationSIOR", "getSIOR vlmExtApps",
                                        "subscribe event " + callBack.getSIOR(),
                                        "requestPeriodicTimer 100 " + callBack.getSIOR() + " -> 78",
                                        "getMailBoxSIOR in", "createMailBox out 10 " + handler.getSIOR(),
                                        "createCommandProcessor proc " + processor.getSIOR(),
                                        "addCommandToProcessor proc cmd 1 2 a b"}));
    EXPECT_EQ(session->getSimRunState(), 2);
    EXPECT_TRUE(mailBox->post(vlmExtApps::Message()));
    // The timer's new simulation id is the one cancelled from now on.
    EXPECT_TRUE(session->cancelTimer(1));
    // The application still cancels by its own id 1. That id led to simulation timer 77 before the
    // suspension and leads to 78 after it, so a stale mapping would show up here.
    EXPECT_EQ(sim.log.calls("cancelTimer").back(), "cancelTimer 78");
}

// An application call between reconnect and reestablish sets its record up on the new
// connection: reestablish must not set it up a second time (nor lose the first timer id).
TEST_F(CheckpointTest, WhatIsSetUpBetweenReconnectAndReestablishIsSetUpOnce)
{
    TestCallBack callBack;
    TestHandler handler;
    ASSERT_EQ(session->requestPeriodicTimer(100, &callBack), 1); // simulation id 77
    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    // reconnect() and reestablish() are called directly instead of through
    // handleEndOfCheckpointing(), which opens the gap between them in which the application makes
    // its calls.
    ASSERT_TRUE(session->reconnect(sim.registrySIOR()));

    ASSERT_EQ(session->subscribe("event", &callBack), 1u);
    ASSERT_EQ(session->requestPeriodicTimer(50, &callBack), 2); // simulation id 78
    ASSERT_TRUE(session->createMailBox("out", &handler, 10));
    session->reestablish();

    const std::string sior = callBack.getSIOR();
    EXPECT_EQ(sim.log.calls("subscribe"), std::vector<std::string>{"subscribe event " + sior});
    EXPECT_EQ(sim.log.calls("createMailBox"), std::vector<std::string>{"createMailBox out 10 " + handler.getSIOR()});
    // The log covers the whole test: 77 is the first timer before the suspension, 78 the one
    // requested in the gap, and 79 the first one requested again by reestablish(). A fourth entry
    // would mean that the timer from the gap was set up twice.
    EXPECT_EQ(sim.log.calls("requestPeriodicTimer"),
              (std::vector<std::string>{"requestPeriodicTimer 100 " + sior + " -> 77",
                                        "requestPeriodicTimer 50 " + sior + " -> 78",
                                        "requestPeriodicTimer 100 " + sior + " -> 79"}));
    // Session timer 2 must still lead to 78. Had reestablish() requested it again, the id on
    // record would be a later one and timer 78 would run on with nobody able to cancel it.
    EXPECT_TRUE(session->cancelTimer(2));
    EXPECT_EQ(sim.log.calls("cancelTimer").back(), "cancelTimer 78");
}

TEST_F(CheckpointTest, OneShotTimersAreRearmedWithTheRemainingDelayOrDropped)
{
    TestCallBack callBack;
    // The fake's clock is set by hand, so the remaining delays can be worked out exactly. From
    // time 0 the two timers are due at 500 and 200. At 300 the second is past and the first has
    // 500 - 300 = 200 left.
    sim.extApps->currentTime = 0;
    const std::int32_t later = session->requestOneShotTimer(500, &callBack);
    const std::int32_t sooner = session->requestOneShotTimer(200, &callBack);
    ASSERT_EQ(later, 1);
    ASSERT_EQ(sooner, 2);
    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));

    sim.extApps->currentTime = 300;
    const std::size_t mark = sim.log.entries().size();
    ASSERT_TRUE(client->handleEndOfCheckpointing());
    // Three requests over the whole test are the two original ones and a single re-armed one. Its
    // id is 79 because 77 and 78 were given to the originals.
    EXPECT_EQ(sim.log.calls("requestOneShotTimer").size(), 3u);
    const std::vector<std::string> after = logSince(mark);
    EXPECT_NE(std::find(after.begin(), after.end(), "requestOneShotTimer 200 " + callBack.getSIOR() + " -> 79"),
              after.end());
    // The timer that fired is forgotten: cancelling it names no simulation timer.
    EXPECT_FALSE(session->cancelTimer(sooner));
    // The call for a forgotten timer still goes out, with 4294967295, which is -1 as an unsigned
    // 32-bit number. The false result is therefore the simulation's answer to an id that names no
    // timer.
    EXPECT_EQ(sim.log.calls("cancelTimer").back(), "cancelTimer 4294967295");
}

TEST_F(CheckpointTest, OneShotTimersThatFiredAreForgottenAndNotCancelledBySuspensions)
{
    TestCallBack callBack;
    sim.extApps->currentTime = 0;
    // Session timers 1 to 50 become simulation timers 77 to 126, all due at 100. The periodic
    // timer 51 then gets 127, and the one-shot timer 52, requested at 500 and due at 1500, gets
    // 128.
    for (std::int32_t i = 1; i <= 50; ++i)
        ASSERT_EQ(session->requestOneShotTimer(100, &callBack), i);
    ASSERT_EQ(session->requestPeriodicTimer(1000, &callBack), 51);
    sim.extApps->currentTime = 500; // the fifty have fired
    ASSERT_EQ(session->requestOneShotTimer(1000, &callBack), 52);
    sim.extApps->currentTime = 550;

    const std::size_t mark = sim.log.entries().size();
    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    std::vector<std::string> cancelled;
    for (const std::string &entry : logSince(mark))
        if (entry.rfind("cancelTimer ", 0) == 0)
            cancelled.push_back(entry);
    // Only the periodic timer and the one-shot timer still to come are cancelled. If fired timers
    // stayed on record, 77 to 126 would be listed too, and the list would grow with the age of the
    // session.
    EXPECT_EQ(cancelled, (std::vector<std::string>{"cancelTimer 127", "cancelTimer 128"}));

    sim.extApps->currentTime = 600;
    const std::size_t endMark = sim.log.entries().size();
    ASSERT_TRUE(client->handleEndOfCheckpointing());
    std::vector<std::string> requested;
    // Cutting at the second space leaves the method and the delay, as in "requestPeriodicTimer
    // 1000", and drops the SIOR and the new id, which do not matter here. The one-shot timer is
    // due at 1500, so at 600 it has 900 left.
    for (const std::string &entry : logSince(endMark))
        if (entry.rfind("request", 0) == 0)
            requested.push_back(entry.substr(0, entry.find(' ', entry.find(' ') + 1)));
    EXPECT_EQ(requested, (std::vector<std::string>{"requestPeriodicTimer 1000", "requestOneShotTimer 900"}));
    EXPECT_FALSE(session->cancelTimer(1)) << "fired and forgotten";
    EXPECT_TRUE(session->cancelTimer(52));
}

TEST_F(CheckpointTest, WaitingForTheNameServiceOfTheNextSimulationDoesNotHoldUpTheApplication)
{
    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    // The reference is fetched before the registry entry is removed, because the test has to put
    // the same service back later to let the waiting thread finish.
    CORBA::Object_var nameService = sim.nameService->_this();
    sim.registry->remove("HVNameService");
    const int asked = sim.registry->availabilityAsked;
    // handleEndOfCheckpointing() blocks for as long as the name service is absent, so it needs a
    // thread of its own. The async policy makes sure of that: a deferred call would not begin
    // until end.get() and the loop below would see no polling.
    std::future<bool> end = std::async(std::launch::async, [&] { return bool(client->handleEndOfCheckpointing()); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Two further questions to the registry show that the session is polling and not just making
    // its first attempt. The deadline turns a session that never asks into a failed assertion
    // instead of an endless loop.
    while (sim.registry->availabilityAsked < asked + 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(sim.registry->availabilityAsked, asked + 2) << "the end waits for the name service";

    // The application's calls answer while the end waits: the session is still suspended.
    std::future<std::int32_t> runState = std::async(std::launch::async, [&] { return session->getSimRunState(); });
    // Whether the answer came is noted before the service is put back. Checked afterwards, a call
    // that had been held up until then would look as if it had been answered in time.
    const bool answered = runState.wait_for(20s) == std::future_status::ready;
    // The service goes back before the result is judged, since both futures come from std::async
    // and their destructors wait for the threads. With the service still absent, the test could
    // not finish.
    sim.registry->set("HVNameService", nameService);
    EXPECT_TRUE(answered) << "held up by the wait for the name service";
    EXPECT_EQ(runState.get(), 4);
    ASSERT_EQ(end.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(end.get());
    EXPECT_EQ(session->getSimRunState(), 2);
}

TEST_F(CheckpointTest, ParticipantsHearEveryNotificationInOrder)
{
    RecordingParticipant participant(session.get());
    // One begin notification reaches a participant as two calls, first beginOfCheckpointing and
    // then checkpoint with the arguments. The end of a restore likewise becomes restore followed
    // by endOfRestore.
    client->handleBeginOfCheckpointing("one", "two", 3);
    client->handleEndOfCheckpointing();
    client->handleBeginOfCheckpointing("one", "two", 3);
    client->handleCheckpointingFailed("full");
    // The flag selects what participants hear: true gives beginOfRestore, false gives
    // beginOfStart. The last argument of handleEndOfRestore is not passed on, so "unused" is
    // absent from the record.
    client->handleBeginOfStart(true);
    client->handleEndOfRestore("one", "two", 4, "unused");
    client->handleBeginOfStart(true);
    client->handleRestoreFailed("gone");
    EXPECT_EQ(session->getSimRunState(), 4) << "a failed restore leaves the session suspended";
    // The session is still suspended from the failed restore when this start begins. The
    // participant has to hear it all the same, so being suspended already must not swallow a
    // notification.
    client->handleBeginOfStart(false);
    client->handleSimulationStartAborted("aborted");
    client->handleBeginOfStart(false);
    client->handleSimulationStarted();
    client->handleTerminateSession();
    // This notification and the next one leave no entry in the record. The record ends with
    // terminateSession, and the session stays connected, as the final run state of 2 shows.
    client->handleSimulationTerminated();
    client->handleCheckpointingEnabledChanged(false);
    EXPECT_EQ(participant.record.entries(),
              (std::vector<std::string>{"beginOfCheckpointing", "checkpoint one two 3", "endOfCheckpointing",
                                        "beginOfCheckpointing", "checkpoint one two 3", "checkpointingFailed full",
                                        "beginOfRestore", "restore one two 4", "endOfRestore", "beginOfRestore",
                                        "restoreFailed gone", "beginOfStart", "simulationStartAborted aborted",
                                        "beginOfStart", "simulationStarted", "terminateSession 1"}));
    EXPECT_EQ(session->getSimRunState(), 2);
}

TEST_F(CheckpointTest, BeginOfStartRepliesOnlyOnceTheSessionIsSuspended)
{
    TestHandler handler;
    ASSERT_TRUE(session->createMailBox("out", &handler, 10));
    for (const bool startFlag : {true, false}) {
        SCOPED_TRACE(startFlag);
        const std::size_t mark = sim.log.entries().size();
        client->handleBeginOfStart(startFlag);
        // The log is read as soon as the call has returned, so the mailbox must be gone before the
        // reply. A simulation that went on after an earlier reply could still find it there.
        EXPECT_EQ(logSince(mark), std::vector<std::string>{"destroyMailBox out"});
        EXPECT_EQ(session->getSimRunState(), 4);
        // This does more than end the round: it sets the mailbox up again, so that the second
        // pass, with the other flag, has something to destroy.
        client->handleSimulationStarted();
        EXPECT_EQ(session->getSimRunState(), 2);
    }
}

struct ReadinessCase
{
    const char *name;
    std::vector<bool> answers;    // what each participant's checkpoint() returns
    bool readyInsideCheckpoint;   // the first participant that answers false reports ready at once
    bool reply;
    std::vector<std::size_t> signalsAfterEachReady; // signalClientReady count after each clientReady
};

// In the case "two need time" the answers false, true, false leave two readinesses owed. The first
// clientReady() brings that to one and signals nothing, the second brings it to zero and signals
// once, and the third finds nothing owed, hence the counts 0, 1, 1. All three calls come from the
// same participant, so calls are counted and not who makes them.
TEST_F(CheckpointTest, ReadinessReplyAndSignalClientReady)
{
    const std::vector<ReadinessCase> cases = {
        {"all ready", {true, true}, false, true, {0}},
        {"one needs time, ready twice", {false}, false, false, {1, 1}},
        {"two need time", {false, true, false}, false, false, {0, 1, 1}},
        {"ready before answering", {false}, true, true, {0}},
    };
    for (const ReadinessCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RecordingParticipant>> participants;
        for (const bool answer : c.answers) {
            participants.push_back(std::make_unique<RecordingParticipant>(session.get()));
            participants.back()->checkpointAnswer = answer;
        }
        RecordingParticipant *waiting = nullptr;
        for (auto &p : participants)
            if (!p->checkpointAnswer && !waiting)
                waiting = p.get();
        // clientReady() is called here before checkpoint() has returned false. The early report
        // has to be set against the answer that follows, so the reply is true and a later
        // clientReady() signals nothing.
        if (c.readyInsideCheckpoint)
            waiting->duringCheckpoint = [waiting] { waiting->clientReady(); };

        // All cases share one simulation and its log, so the signals are counted from here. The
        // check after the reply makes sure that the begin notification itself sends no signal,
        // whichever way it was answered.
        const std::size_t before = sim.log.calls("signalClientReady").size();
        EXPECT_EQ(client->handleBeginOfCheckpointing("", "", 0), c.reply);
        EXPECT_EQ(sim.log.calls("signalClientReady").size(), before);
        for (std::size_t i = 0; i < c.signalsAfterEachReady.size(); ++i) {
            (waiting ? waiting : participants.front().get())->clientReady();
            EXPECT_EQ(sim.log.calls("signalClientReady").size() - before, c.signalsAfterEachReady[i]) << i;
        }
        // The suspension has to end before the next case, because participants cannot join a
        // suspended session and those of the next round would never be called.
        client->handleEndOfCheckpointing();
    }
    EXPECT_EQ(sim.log.calls("signalClientReady").front(), "signalClientReady 31");
}

TEST_F(CheckpointTest, RestoreReadinessCountsLikeCheckpoint)
{
    RecordingParticipant participant(session.get());
    participant.restoreAnswer = false;
    // The session is suspended first, as in a real restore. The false answer then comes from
    // restore() and not from checkpoint(), and a single clientReady() settles it with one signal.
    client->handleBeginOfStart(true);
    EXPECT_FALSE(client->handleEndOfRestore("", "", 0, ""));
    participant.clientReady();
    EXPECT_EQ(sim.log.calls("signalClientReady").size(), 1u);
}

struct OwedReadinessCase
{
    const char *name;
    std::function<void(RecordingParticipant &, VelmoraSimControl::Client_ptr)> steps; // leave readiness owed
};

// clientReady owed from a step is signalled whatever steps come in between, and a participant
// whose checkpoint() throws owes it like one that answered false.
TEST_F(CheckpointTest, ReadinessOwedIsSignalledOnceItArrives)
{
    struct Throwing : RecordingParticipant
    {
        using RecordingParticipant::RecordingParticipant;
        // Only checkpoint() is replaced; the inherited constructor still adds the object to the
        // session. The exception has to stop inside the session, which reports it on standard
        // error and replies false.
        bool checkpoint(const std::string &, const std::string &, std::int32_t) override
        {
            throw std::runtime_error("no room");
        }
    };
    const std::vector<OwedReadinessCase> cases = {
        {"owed from an earlier step",
         [](RecordingParticipant &p, VelmoraSimControl::Client_ptr c) {
             // The checkpoint leaves one readiness owed, and neither its end nor the start of a
             // restore clears it. The restore replies true because that step's own answer was
             // positive, even though the older debt is still open.
             p.checkpointAnswer = false;
             EXPECT_FALSE(c->handleBeginOfCheckpointing("", "", 0));
             EXPECT_TRUE(c->handleEndOfCheckpointing());
             c->handleBeginOfStart(true);
             EXPECT_TRUE(c->handleEndOfRestore("", "", 0, "")) << "this step needs nobody";
         }},
        {"checkpoint threw",
         [](RecordingParticipant &, VelmoraSimControl::Client_ptr c) {
             testing::internal::CaptureStderr();
             EXPECT_FALSE(c->handleBeginOfCheckpointing("", "", 0));
             EXPECT_NE(testing::internal::GetCapturedStderr().find("ERROR: checkpoint/restore client failed in checkpoint: no room"),
                       std::string::npos);
             EXPECT_TRUE(c->handleEndOfCheckpointing());
         }},
    };
    for (const OwedReadinessCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The name decides which kind of participant the case gets. It is turned into a
        // std::string first, since comparing two const char pointers would compare addresses and
        // not text.
        std::unique_ptr<RecordingParticipant> participant = std::string(c.name) == "checkpoint threw"
                                                                ? std::make_unique<Throwing>(session.get())
                                                                : std::make_unique<RecordingParticipant>(session.get());
        const std::size_t before = sim.log.calls("signalClientReady").size();
        c.steps(*participant, client);
        EXPECT_EQ(sim.log.calls("signalClientReady").size(), before);
        participant->clientReady();
        EXPECT_EQ(sim.log.calls("signalClientReady").size(), before + 1);
        participant->clientReady();
        EXPECT_EQ(sim.log.calls("signalClientReady").size(), before + 1) << "nothing more was owed";
    }
}

TEST_F(CheckpointTest, AddingAParticipantDisablesCheckpointingWithAnEmptyReason)
{
    // The constructor already adds the participant to the session, which is why the explicit
    // addition below is refused. The second removal fails for the same kind of reason: membership
    // is a set, without counting.
    RecordingParticipant participant(session.get());
    EXPECT_EQ(sim.log.calls("setDisableCheckpointing"), std::vector<std::string>{"setDisableCheckpointing 31 []"});
    EXPECT_FALSE(session->addCheckpointRestoreClient(&participant)) << "already present";
    EXPECT_TRUE(session->removeCheckpointRestoreClient(&participant));
    EXPECT_FALSE(session->removeCheckpointRestoreClient(&participant));
    client->handleBeginOfCheckpointing("", "", 0);
    EXPECT_TRUE(participant.record.entries().empty());
}

TEST_F(CheckpointTest, WhileSuspendedParticipantsCanNeitherJoinNorLeaveButDestroyedOnesAreNeverCalled)
{
    auto staying = std::make_unique<RecordingParticipant>(session.get());
    auto leaving = std::make_unique<RecordingParticipant>(session.get());
    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));

    EXPECT_FALSE(session->removeCheckpointRestoreClient(staying.get()));
    // Construction succeeds even though joining is refused. The object exists but is not in the
    // set, and the refusal is final: it is not added later when the suspension ends.
    RecordingParticipant late(session.get());
    leaving.reset(); // would be called by the next notification if it stayed in the set
    EXPECT_TRUE(client->handleEndOfCheckpointing());

    // Both text arguments are empty, so the entry has three spaces in a row before the 0. The
    // participant whose removal was refused still hears the end of the checkpoint.
    EXPECT_EQ(staying->record.entries(),
              (std::vector<std::string>{"beginOfCheckpointing", "checkpoint   0", "endOfCheckpointing"}));
    EXPECT_TRUE(late.record.entries().empty()) << "joined while suspended, so never registered";
}

TEST_F(CheckpointTest, DestroyingAParticipantWaitsForItsRunningNotification)
{
    auto participant = std::make_unique<RecordingParticipant>(session.get());
    // Two promises fix the order of the threads. The first tells the test that checkpoint() is
    // running, and the second keeps it running until the test lets go. The wait inside is limited
    // to 5 s, so a failure elsewhere cannot block the notification for good.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> notificationDone{false};
    participant->duringCheckpoint = [&] {
        entered.set_value();
        released.wait_for(5s);
    };

    std::thread notifier([&] {
        VelmoraSimControl::Client_var handler = sim.client();
        handler->handleBeginOfCheckpointing("", "", 0);
        notificationDone = true;
    });
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        participant.reset();
        destroyed = true;
    });
    // The pause gives the destroyer time to get into the destructor. A destructor that did not
    // wait would have finished by then and set the flag.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(destroyed) << "destroyed while its checkpoint() was running";
    // The release has to come before the joins, since the destroyer waits for the notification and
    // the notification waits for this. Both threads are joined before the locals they hold by
    // reference go out of scope.
    release.set_value();
    destroyer.join();
    notifier.join();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(notificationDone);
}

TEST_F(CheckpointTest, AParticipantThatThrowsDoesNotStopTheOthersNorTheSuspension)
{
    struct Throwing : RecordingParticipant
    {
        using RecordingParticipant::RecordingParticipant;
        // This throws in the announcement and not in checkpoint(). Unlike a throwing checkpoint(),
        // it leaves no readiness owed, so the reply below is still true.
        void beginOfCheckpointing() override { throw std::runtime_error("broken participant"); }
    };
    Throwing first(session.get());
    RecordingParticipant second(session.get());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("ERROR:"), std::string::npos);
    EXPECT_NE(written.find("broken participant"), std::string::npos);
    // The second participant joined after the one that throws, yet it gets both calls. The session
    // has to catch each participant's exception on its own and not around the whole round.
    EXPECT_EQ(second.record.entries(), (std::vector<std::string>{"beginOfCheckpointing", "checkpoint   0"}));
    EXPECT_EQ(session->getSimRunState(), 4);
}

// One way to lose the simulation. loseIt is applied while the session is suspended, so the session
// starts out connected and has a mailbox on record when its reconnection fails.
struct LostCase
{
    const char *name;
    std::function<void(FakeSimulation &)> loseIt;
};

TEST_F(CheckpointTest, ALostSimulationIsReportedAndTheSessionFailsCleanlyAfterwards)
{
    const std::vector<LostCase> cases = {
        {"control service cannot name the simulation", [](FakeSimulation &s) { s.control->failSimulationSIOR = true; }},
        {"no ExtApps in the name service", [](FakeSimulation &s) { s.nameService->extAppsSIOR.clear(); }},
        {"name service fails", [](FakeSimulation &s) { s.nameService->fail = true; }},
        {"simulation named by a malformed reference",
         [](FakeSimulation &s) { s.control->simulationSIOR = "IOR:garbage"; }},
    };
    for (const LostCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSimulation lostSim;
        auto lostSession = std::make_unique<vlmExtApps::ExtAppsClient>(lostSim.extAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(lostSession->start(vlmExtApps::DIRECT_CALLBACKS));
        RecordingParticipant participant(lostSession.get());
        TestHandler handler;
        ASSERT_TRUE(lostSession->createMailBox("out", &handler, 10));
        VelmoraSimControl::Client_var handlerReference = lostSim.client();
        ASSERT_TRUE(handlerReference->handleBeginOfCheckpointing("", "", 0));

        c.loseIt(lostSim);
        testing::internal::CaptureStderr();
        // The reply is true although the reconnection failed: it speaks for the participants'
        // readiness, and the loss is reported on standard error only.
        EXPECT_TRUE(handlerReference->handleEndOfCheckpointing());
        const std::string written = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match only at the very start, so this checks a prefix. Text
        // after the message is allowed, as the cause differs from case to case.
        EXPECT_EQ(written.rfind(LOST_CONNECTION, 0), 0u) << written;

        const std::size_t mark = lostSim.log.entries().size();
        EXPECT_EQ(lostSession->getSimRunState(), 0) << "no longer suspended, no connection";
        EXPECT_FALSE(lostSession->isAlive());
        EXPECT_FALSE(lostSession->createMailBox("other", &handler, 1));
        EXPECT_EQ(lostSession->openMailBox("in"), nullptr);
        EXPECT_EQ(lostSession->getErrorCode(), 0);
        EXPECT_EQ(lostSession->getSharedMemoryAddress("sram"), nullptr);
        // The failure values above could also come from calls that reached the fake and were
        // refused there. An unchanged log size rules that out.
        EXPECT_EQ(lostSim.log.entries().size(), mark) << "nothing may reach the simulation any more";
        EXPECT_EQ(participant.record.entries().back(), "endOfCheckpointing");

        // Another end notification finds the session connected-without-transport: no reconnection.
        handlerReference->handleEndOfCheckpointing();
        // The first attempt may have asked the name service once or have failed before that,
        // depending on the case. A second attempt would take the count beyond one.
        EXPECT_TRUE(lostSim.log.calls("getSIOR").size() <= 1u);
    }
}

TEST_F(CheckpointTest, ARegistryFailureAddsItsTextToTheMessage)
{
    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    // The registry claims the name service but cannot hand it out.
    sim.registry->claimAll = true;
    sim.registry->remove("HVNameService");
    testing::internal::CaptureStderr();
    // reconnect() is called directly, so that its false result can be checked and the captured
    // text holds nothing but what the reconnection wrote.
    const bool reconnected = session->reconnect(sim.registrySIOR());
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(reconnected);
    EXPECT_EQ(written, std::string(LOST_CONNECTION) + "Service HVNameService unavailable\n");
    EXPECT_EQ(session->getSimRunState(), 0);
}

TEST_F(CheckpointTest, AReconnectingNotificationWhileConnectedDoesNotReconnect)
{
    RecordingParticipant participant(session.get());
    const std::size_t mark = sim.log.entries().size();
    EXPECT_TRUE(client->handleEndOfCheckpointing());
    EXPECT_TRUE(client->handleCheckpointingFailed("nothing"));
    client->handleSimulationStarted();
    // Each of the three notifications asks the control service once which simulation it is and
    // stops there. No getSIOR and no set-up call follows, while the participant still hears all
    // three.
    EXPECT_EQ(logSince(mark), (std::vector<std::string>{"getSimulationSIOR", "getSimulationSIOR", "getSimulationSIOR"}));
    EXPECT_EQ(participant.record.entries(),
              (std::vector<std::string>{"endOfCheckpointing", "checkpointingFailed nothing", "simulationStarted"}));
    EXPECT_FALSE(session->reconnect(sim.registrySIOR())) << "not suspended";
}

TEST_F(CheckpointTest, SharedMemoryWithoutParticipantDisablesCheckpointingAndIsUnmappedBySuspension)
{
    // The fake hands out this file as the shared memory, so its 64 bytes are the size expected
    // below and its first 'x' shows that the right file was mapped. The inner block closes the
    // stream, so the content is written out before anything maps it.
    const std::string file = std::filesystem::current_path() / "shared.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out << std::string(64, 'x');
    }
    sim.extApps->sharedMemoryFile = file;

    char *address = static_cast<char *>(session->getSharedMemoryAddress("sram"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address[0], 'x');
    EXPECT_EQ(session->getSharedMemorySize("sram"), 64);
    EXPECT_EQ(sim.log.calls("getSharedMemory").size(), 1u) << "mapped once, then kept";
    EXPECT_EQ(sim.log.calls("setDisableCheckpointing"),
              std::vector<std::string>{"setDisableCheckpointing 31 [unknown reason]"});

    ASSERT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    // An address from before the suspension must not be used any more. The application has to ask
    // again after the end, and the second getSharedMemory entry shows that a new mapping is made
    // then.
    EXPECT_EQ(session->getSharedMemoryAddress("sram"), nullptr);
    ASSERT_TRUE(client->handleEndOfCheckpointing());
    EXPECT_NE(session->getSharedMemoryAddress("sram"), nullptr);
    EXPECT_EQ(sim.log.calls("getSharedMemory").size(), 2u) << "mapped anew after the suspension";

    RecordingParticipant participant(session.get());
    session->getSharedMemoryAddress("sram");
    // The first mapping and the one after the suspension each gave an unknown reason, and the
    // joining participant gave the empty one. The look-up just above adds nothing, since the
    // memory is already mapped.
    EXPECT_EQ(sim.log.calls("setDisableCheckpointing").size(), 3u) << "two unknown reasons and one empty";
    std::filesystem::remove(file);
}

TEST_F(CheckpointTest, AParticipantMayOutliveItsSession)
{
    auto participant = std::make_unique<RecordingParticipant>(session.get());
    // This is the reverse of the usual order, in which participants go first and take themselves
    // out of the session. Here the participant's destructor runs when there is no session left to
    // leave.
    session.reset();
    participant.reset(); // must not touch the session that is gone
}

} // namespace
} // namespace session_test

namespace session_test {
namespace {

// A loopback port that refuses connections: bound, never listening, for as long as it lives.
class RefusingPort
{
public:
    // The address is zeroed, so bind() gets port 0 and the kernel picks a free one, which
    // getsockname() then reads back. Without listen() a connection attempt is refused at once, and
    // the open socket keeps other programs from taking the port.
    RefusingPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The conditions stop at the first failure, so bind() is not tried on an invalid socket.
        // ADD_FAILURE is used because a fatal assertion returns from the function, which a
        // constructor does not allow.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "cannot reserve a loopback port";
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // A copy would close the same descriptor a second time and give the port up while the other
    // object still counts on it.
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    // A registry's reference behind this port, as a restarted simulation that died would name it.
    std::string sior() const
    {
        CORBA::Object_var object =
            nVelmora::stringToObject("corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(m_port) + "/ServiceRegistry");
        return nVelmora::objectToString(object.in());
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

// The simulation names its new registry at the end of a restart and dies before its name service
// is there: the session's wait for that service ends at once, not after 2000 polls.
TEST_F(CheckpointTest, ARestartWhoseSimulationDiedBeforeItsNameServiceEndsAtOnce)
{
    // The object has to live until the end of the test, since the port refuses connections
    // reliably only while its socket is bound.
    RefusingPort dead;
    // The control service now names a registry behind the dead port. The session takes this
    // reference when it reconnects, so its first call to the registry is the one that is refused.
    sim.control->simulationSIOR = dead.sior();
    client->handleBeginOfStart(false);
    ASSERT_EQ(session->getSimRunState(), 4);
    const auto started = std::chrono::steady_clock::now();
    try {
        client->handleSimulationStarted();
    } catch (const CORBA::SystemException &) {
        // Only the time it took counts here.
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // The limit is far above the time a refused connection takes on loopback, so a slow machine
    // does not fail the test, while a session that goes on polling does.
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Only the end of the suspension is required here, not a particular state. A session still at
    // 4 would go on refusing calls as if a simulation were about to come back.
    EXPECT_NE(session->getSimRunState(), 4) << "the session left its suspension";
}

} // namespace
} // namespace session_test
