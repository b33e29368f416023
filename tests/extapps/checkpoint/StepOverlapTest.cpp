// SPDX-License-Identifier: GPL-3.0-or-later
// A simulation that gave up waiting for a step's begin (its call time-out) and sent the step's end
// while the begin still runs the participants: the session must end up in the state the
// simulation is in, and the participants must see the begin before the end.

#include "tests/extapps/checkpoint/CheckpointFixture.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace session_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct OverlapCase
{
    const char *name;
    std::function<void(VelmoraSimControl::Client_ptr)> begin;
    std::function<void(VelmoraSimControl::Client_ptr)> end;
    std::vector<std::string> seen; // what the participant sees, in order
    std::int32_t runState;         // the session's state once both are done
};

// The run state once it is no longer `from`, or `from` when it stays so until the deadline.
std::int32_t runStateLeaving(vlmExtApps::ExtAppsClient &session, std::int32_t from, std::chrono::seconds deadline)
{
    const auto until = Clock::now() + deadline;
    std::int32_t state = session.getSimRunState();
    while (state == from && Clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        state = session.getSimRunState();
    }
    return state;
}

TEST_F(CheckpointTest, AnEndThatArrivesWhileItsBeginStillRunsIsAppliedWhenTheBeginFinishes)
{
    const std::vector<OverlapCase> cases = {
        {"checkpoint", [](auto c) { c->handleBeginOfCheckpointing("a", "b", 1); },
         [](auto c) { EXPECT_TRUE(c->handleEndOfCheckpointing()); },
         {"beginOfCheckpointing", "checkpoint a b 1", "endOfCheckpointing"}, 2},
        {"failed checkpoint", [](auto c) { c->handleBeginOfCheckpointing("a", "b", 1); },
         [](auto c) { EXPECT_TRUE(c->handleCheckpointingFailed("disk full")); },
         {"beginOfCheckpointing", "checkpoint a b 1", "checkpointingFailed disk full"}, 2},
        {"restore", [](auto c) { c->handleBeginOfStart(true); },
         [](auto c) { EXPECT_TRUE(c->handleEndOfRestore("a", "b", 1, "")); },
         {"beginOfRestore", "restore a b 1", "endOfRestore"}, 2},
        {"restart", [](auto c) { c->handleBeginOfStart(false); }, [](auto c) { c->handleSimulationStarted(); },
         {"beginOfStart", "simulationStarted"}, 2},
        {"failed restore", [](auto c) { c->handleBeginOfStart(true); },
         [](auto c) { c->handleRestoreFailed("no image"); }, {"beginOfRestore", "restoreFailed no image"}, 4},
    };
    for (const OverlapCase &c : cases) {
        SCOPED_TRACE(c.name);
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "");
        ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
        client = sim.client();
        TestHandler handler;
        ASSERT_TRUE(session->createMailBox("out", &handler, 10));
        RecordingParticipant participant(session.get());
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        participant.duringBegin = [released] { released.wait_for(60s); };

        std::future<void> begin = std::async(std::launch::async, [&] { c.begin(client); });
        ASSERT_TRUE(participant.record.waitForSize(1, 20s));
        // The simulation went on without the begin's reply.
        c.end(client);
        release.set_value();
        ASSERT_EQ(begin.wait_for(60s), std::future_status::ready);

        EXPECT_EQ(runStateLeaving(*session, 4, 10s), c.runState);
        ASSERT_TRUE(participant.record.waitForSize(c.seen.size(), 10s));
        EXPECT_EQ(participant.record.entries(), c.seen);
        if (c.runState == 2) {
            EXPECT_EQ(sim.log.calls("createMailBox").size(), 2u) << "set up again on the new connection";
            EXPECT_EQ(sim.log.calls("getSimulationSIOR").size(), 1u);
        }
        session.reset();
        sim.log.clear();
    }
}

} // namespace
} // namespace session_test
