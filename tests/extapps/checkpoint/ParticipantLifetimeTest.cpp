// SPDX-License-Identifier: GPL-3.0-or-later
// Participants that are removed, destroyed or outlive their session while notifications run on
// other threads: no deadlock and no use of freed memory.

#include "tests/extapps/checkpoint/CheckpointFixture.h"

#include "vlmExtAppsCallBackPhysicalLayer.hh"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace session_test {
namespace {

using namespace std::chrono_literals;

// The simulation executing a callback by its SIOR.
void simulationExecutes(const std::string &sior)
{
    CORBA::Object_var object = nVelmora::stringToObject(sior);
    vlmExtAppsCallBackPhysicalLayer::CallBack_var stub = vlmExtAppsCallBackPhysicalLayer::CallBack::_narrow(object);
    CORBA::Long code = 0;
    stub->execute(code);
}

// A deadlocked test cannot unwind: its threads never return. Report and end the process.
template <typename Result>
void failIfStuck(std::future<Result> &done, const char *what)
{
    if (done.wait_for(60s) == std::future_status::ready)
        return;
    std::fprintf(stderr, "FAILED: %s did not finish within 60 s (deadlock)\n", what);
    std::fflush(stderr);
    std::_Exit(1);
}

TEST_F(CheckpointTest, RemovingAParticipantFromAPolledCallBackWhileAWalkRunsDoesNotDeadlock)
{
    ASSERT_TRUE(session->stop());
    ASSERT_TRUE(session->start(vlmExtApps::POLLED_CALLBACKS));
    auto one = std::make_unique<RecordingParticipant>(session.get());
    auto other = std::make_unique<RecordingParticipant>(session.get());
    // The walk goes in the set's order, by address.
    RecordingParticipant *calledFirst = std::min(one.get(), other.get());
    RecordingParticipant *removed = std::max(one.get(), other.get());

    auto *callBack = new TestCallBack; // owned by its polling decorator from here on
    ASSERT_NE(session->subscribe("event", callBack), 0u);
    const std::string entry = sim.log.calls("subscribe").back();
    const std::string sior = entry.substr(entry.rfind(' ') + 1);

    // The application's callback runs on the polling thread and removes a participant, while the
    // walk is inside the first participant's checkpoint().
    std::promise<void> removalDone;
    std::atomic<bool> removedResult{false};
    callBack->onExecute = [&](TestCallBack &) {
        removedResult = session->removeCheckpointRestoreClient(removed);
        removalDone.set_value();
    };
    std::future<bool> polled;
    std::future<void> executed;
    calledFirst->duringCheckpoint = [&] {
        polled = std::async(std::launch::async, [&] { return session->processCallBack(60000); });
        executed = std::async(std::launch::async, [&] { simulationExecutes(sior); });
        removalDone.get_future().wait_for(60s);
    };

    std::future<bool> walk =
        std::async(std::launch::async, [&] { return bool(client->handleBeginOfCheckpointing("", "", 0)); });
    failIfStuck(walk, "the checkpoint notification");
    failIfStuck(polled, "the polling thread");
    failIfStuck(executed, "the simulation's callback call");
    EXPECT_TRUE(walk.get());
    EXPECT_TRUE(polled.get());
    EXPECT_TRUE(removedResult);
    EXPECT_TRUE(removed->record.entries().empty()) << "removed before the walk reached it";
    EXPECT_EQ(calledFirst->record.size(), 2u);
}

struct RemovalInCallBackCase
{
    const char *name;
    // Takes the participant out from within the polled callback.
    std::function<void(vlmExtApps::ExtAppsClient &, std::unique_ptr<RecordingParticipant> &)> remove;
};

TEST_F(CheckpointTest, AParticipantRemovedByAPolledCallBackWhileItsCheckpointReportsReadyEndsTheStep)
{
    const std::vector<RemovalInCallBackCase> cases = {
        {"removed", [](auto &s, auto &p) { EXPECT_TRUE(s.removeCheckpointRestoreClient(p.get())); }},
        {"destroyed", [](auto &, auto &p) { p.reset(); }},
    };
    for (const RemovalInCallBackCase &c : cases) {
        SCOPED_TRACE(c.name);
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(session->start(vlmExtApps::POLLED_CALLBACKS));
        client = sim.client();
        auto participant = std::make_unique<RecordingParticipant>(session.get());
        auto later = std::make_unique<RecordingParticipant>(session.get());
        // The walk goes in the set's order, by address: the removed one first.
        if (later.get() < participant.get())
            participant.swap(later);
        RecordingParticipant *const removed = participant.get();

        auto *callBack = new TestCallBack; // owned by its polling decorator from here on
        ASSERT_NE(session->subscribe("event", callBack), 0u);
        const std::string entry = sim.log.calls("subscribe").back();
        const std::string sior = entry.substr(entry.rfind(' ') + 1);

        std::promise<void> callBackRunning;
        std::atomic<bool> removalReturned{false};
        std::atomic<std::size_t> seenAtRemoval{0};
        callBack->onExecute = [&](TestCallBack &) {
            callBackRunning.set_value();
            c.remove(*session, participant);
            if (participant)
                seenAtRemoval = participant->record.size();
            removalReturned = true;
        };
        std::future<bool> polled;
        std::future<void> executed;
        // The documented follow-up of a checkpoint() that answers false, made while the polling
        // thread runs the callback that takes this participant out.
        removed->checkpointAnswer = false;
        removed->duringCheckpoint = [&] {
            polled = std::async(std::launch::async, [&] { return session->processCallBack(60000); });
            executed = std::async(std::launch::async, [&] { simulationExecutes(sior); });
            callBackRunning.get_future().wait_for(60s);
            removed->clientReady();
        };

        // The step goes on to its suspension only once the removal is over, which it may not
        // overtake.
        later->duringCheckpoint = [&] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!removalReturned && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        };

        std::future<bool> walk =
            std::async(std::launch::async, [&] { return bool(client->handleBeginOfCheckpointing("", "", 0)); });
        failIfStuck(walk, "the checkpoint notification");
        failIfStuck(polled, "the polling thread");
        failIfStuck(executed, "the simulation's callback call");
        EXPECT_TRUE(walk.get()) << "the participant was ready before the step answered";
        EXPECT_TRUE(polled.get());
        EXPECT_TRUE(removalReturned);
        EXPECT_TRUE(sim.log.calls("signalClientReady").empty());

        // Nothing reaches the participant once its removal has returned.
        client->handleEndOfCheckpointing();
        if (participant) {
            EXPECT_EQ(participant->record.size(), seenAtRemoval.load());
            EXPECT_EQ(participant->record.entries(), (std::vector<std::string>{"beginOfCheckpointing", "checkpoint   0"}));
        }
        EXPECT_EQ(later->record.size(), 3u);
        session.reset();
        participant.reset();
        later.reset();
        sim.log.clear();
    }
}

// Blocks the construction of the class that derives from it, after its earlier bases.
struct ConstructionGate
{
    ConstructionGate(std::promise<void> &entered, const std::shared_future<void> &release)
    {
        entered.set_value();
        release.wait_for(60s);
    }
};

// Its own notifications run only once it is built: the gate comes after the participant base.
class LateBuiltParticipant : public vlmExtApps::CheckpointRestoreClient, private ConstructionGate
{
public:
    LateBuiltParticipant(vlmExtApps::ExtAppsClient *session, std::promise<void> &entered,
                         const std::shared_future<void> &release)
        : CheckpointRestoreClient(session), ConstructionGate(entered, release)
    {
    }
    ~LateBuiltParticipant() override { withdraw(); }
    void beginOfCheckpointing() override { record.add("beginOfCheckpointing"); }
    void endOfCheckpointing() override { record.add("endOfCheckpointing"); }

    Record record;
};

TEST_F(CheckpointTest, AParticipantTakesPartOnlyOnceItIsBuiltAndAdded)
{
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<void> enteredGate = entered.get_future();
    std::future<std::unique_ptr<LateBuiltParticipant>> building = std::async(std::launch::async, [&] {
        return std::make_unique<LateBuiltParticipant>(session.get(), entered, released);
    });
    ASSERT_EQ(enteredGate.wait_for(20s), std::future_status::ready);

    // A step begins while the participant is half built, and ends once it is built.
    EXPECT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    release.set_value();
    ASSERT_EQ(building.wait_for(20s), std::future_status::ready);
    std::unique_ptr<LateBuiltParticipant> participant = building.get();
    EXPECT_FALSE(session->addCheckpointRestoreClient(participant.get())) << "refused while suspended";
    EXPECT_TRUE(client->handleEndOfCheckpointing());
    EXPECT_TRUE(participant->record.entries().empty()) << "an end without its begin";

    EXPECT_TRUE(session->addCheckpointRestoreClient(participant.get()));
    EXPECT_TRUE(client->handleBeginOfCheckpointing("", "", 0));
    EXPECT_TRUE(client->handleEndOfCheckpointing());
    EXPECT_EQ(participant->record.entries(), (std::vector<std::string>{"beginOfCheckpointing", "endOfCheckpointing"}));
}

TEST_F(CheckpointTest, AParticipantCalledWhileItsSessionGoesNeverReachesTheSessionThatIsGone)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        RecordingParticipant participant(session.get());
        std::atomic<bool> stop{false};
        std::atomic<int> calls{0};
        std::thread caller([&] {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!stop && std::chrono::steady_clock::now() < deadline) {
                participant.clientReady();
                ++calls;
            }
        });
        const auto started = std::chrono::steady_clock::now() + 30s;
        while (calls < 10 && std::chrono::steady_clock::now() < started)
            std::this_thread::yield();
        session.reset();
        stop = true;
        caller.join();
    }
}

struct OutlivingCase
{
    const char *name;
    std::function<void(vlmExtApps::ExtAppsClient &, VelmoraSimControl::Client_ptr, std::unique_ptr<RecordingParticipant> &)>
        make;
};

TEST_F(CheckpointTest, ParticipantsRemovedOrRefusedWhileSuspendedMayOutliveTheirSession)
{
    const std::vector<OutlivingCase> cases = {
        {"registered", [](auto &s, auto, auto &p) { p = std::make_unique<RecordingParticipant>(&s); }},
        {"removed",
         [](auto &s, auto, auto &p) {
             p = std::make_unique<RecordingParticipant>(&s);
             ASSERT_TRUE(s.removeCheckpointRestoreClient(p.get()));
         }},
        {"constructed while suspended",
         [](auto &s, auto c, auto &p) {
             ASSERT_TRUE(c->handleBeginOfCheckpointing("", "", 0));
             p = std::make_unique<RecordingParticipant>(&s);
         }},
        {"withdrawn, then its session goes",
         [](auto &s, auto, auto &p) {
             p = std::make_unique<RecordingParticipant>(&s);
             p->withdraw();
         }},
    };
    for (const OutlivingCase &c : cases) {
        SCOPED_TRACE(c.name);
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
        client = sim.client();
        std::unique_ptr<RecordingParticipant> participant;
        c.make(*session, client, participant);
        ASSERT_TRUE(participant);
        session.reset();
        // Neither may reach the session that is gone.
        participant->clientReady();
        participant.reset();
    }
}

} // namespace
} // namespace session_test
