// SPDX-License-Identifier: GPL-3.0-or-later
// Posts made while the session is suspended: kept when the application asks for it, delivered in
// order once the session is re-established, bounded, and never dropped without a word.

#include "tests/extapps/checkpoint/CheckpointFixture.h"

#include "extapps/MailBoxClient.h"
#include "extapps/Message.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <thread>

namespace session_test {
namespace {

using namespace std::chrono_literals;
using vlmExtApps::POST_KEPT;
using vlmExtApps::POST_REFUSED;
using vlmExtApps::POST_SENT;
using vlmExtApps::POST_UNANSWERED;

// Messages are not copyable: a holder that builds one per use.
struct numbered
{
    // Both values go into every message and only the second varies, so the raw text tells one post
    // from another in the logs compared below.
    explicit numbered(unsigned int number) { message << 4u << number; }
    // The reference lives as long as the holder. In postOrKeep(numbered(n)) the holder is a
    // temporary, so the message is gone once that statement ends.
    operator const vlmExtApps::Message &() const { return message; }
    std::string toRaw() const { return message.toRaw(); }
    vlmExtApps::Message message;
};

// What the fake mailbox logs for that message.
std::string arrival(const std::string &mailBox, unsigned int number)
{
    return mailBox + " " + numbered(number).toRaw();
}

// Two handles to different mailboxes on one session, so tests can tell an order kept across the
// session from one kept only within a mailbox.
class KeptPostsTest : public CheckpointTest
{
protected:
    void SetUp() override
    {
        CheckpointTest::SetUp();
        sim.addMailBox("in0");
        sim.addMailBox("in1");
        handles[0] = session->openMailBox("in0");
        handles[1] = session->openMailBox("in1");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests may use both
        // handles without checking them.
        ASSERT_NE(handles[0], nullptr);
        ASSERT_NE(handles[1], nullptr);
    }

    // Index 0 is in0 and index 1 is in1. Tests rely on this pairing when they work out the
    // expected arrivals.
    vlmExtApps::MailBoxClient *handles[2] = {};
};

// A pair of notifications: begin suspends the session, end re-establishes it. Posts made between
// the two are the ones to be kept.
struct LifecycleStep
{
    const char *name;
    std::function<void(VelmoraSimControl::Client_ptr)> begin;
    std::function<void(VelmoraSimControl::Client_ptr)> end;
};

// The steps run one after another on the same session, so each end, the failed checkpoint's
// included, must leave it able to post and to be suspended again.
const std::vector<LifecycleStep> STEPS = {
    {"checkpoint", [](VelmoraSimControl::Client_ptr c) { c->handleBeginOfCheckpointing("", "", 0); },
     [](VelmoraSimControl::Client_ptr c) { c->handleEndOfCheckpointing(); }},
    {"failed checkpoint", [](VelmoraSimControl::Client_ptr c) { c->handleBeginOfCheckpointing("", "", 0); },
     [](VelmoraSimControl::Client_ptr c) { c->handleCheckpointingFailed("full"); }},
    {"restore", [](VelmoraSimControl::Client_ptr c) { c->handleBeginOfStart(true); },
     [](VelmoraSimControl::Client_ptr c) { c->handleEndOfRestore("", "", 0, ""); }},
    {"restart", [](VelmoraSimControl::Client_ptr c) { c->handleBeginOfStart(false); },
     [](VelmoraSimControl::Client_ptr c) { c->handleSimulationStarted(); }},
};

TEST_F(KeptPostsTest, PostsWhileSuspendedAreDeliveredInOrderAcrossHandlesOnceReestablished)
{
    session->setKeptPostLimit(100);
    // Never reset between steps: the numbers and the expected list grow along with the mailbox
    // log, which is not cleared either.
    unsigned int number = 0;
    std::vector<std::string> expected;
    for (const LifecycleStep &step : STEPS) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(handles[0]->postOrKeep(numbered(number)), POST_SENT);
        expected.push_back(arrival("in0", number++));

        step.begin(client);
        // 999 is never added to the expected list, so a refused post that was delivered after all
        // would also break the comparison at the end of the step.
        EXPECT_FALSE(handles[0]->post(numbered(999))) << "post keeps refusing while suspended";
        for (int i = 0; i < 6; ++i) {
            // For i = 0 to 5 this gives in1, in0, in0, in1, in0, in0. Delivering one mailbox after
            // the other would produce a different order.
            const int handle = i % 3 == 0 ? 1 : 0;
            EXPECT_EQ(handles[handle]->postOrKeep(numbered(number)), POST_KEPT);
            expected.push_back(arrival(handle == 0 ? "in0" : "in1", number++));
        }
        EXPECT_EQ(session->getKeptPostCount(), 6u);
        // The list already holds the six kept posts. In the first step it has 7 entries, so the
        // log must hold just the 1 sent before the suspension.
        EXPECT_EQ(sim.posts.entries().size(), expected.size() - 6) << "nothing kept goes out while suspended";

        step.end(client);
        // Checked with no waiting: delivery has to be complete when the end notification returns,
        // and the next post then goes out directly.
        EXPECT_EQ(session->getKeptPostCount(), 0u);
        ASSERT_EQ(handles[1]->postOrKeep(numbered(number)), POST_SENT);
        expected.push_back(arrival("in1", number++));
        // Compares the whole history: each step adds 1 + 6 + 1 posts, so 8 entries after the first
        // and 32 after the fourth.
        EXPECT_EQ(sim.posts.entries(), expected);
    }
}

TEST_F(KeptPostsTest, KeepingIsOffByDefaultAndForHandlesOfNoSession)
{
    client->handleBeginOfCheckpointing("", "", 0);
    // The capture spans the end of the suspension as well: without a limit set, a refusal is told
    // by the return value alone and no warning follows.
    testing::internal::CaptureStderr();
    EXPECT_EQ(handles[0]->postOrKeep(numbered(1)), POST_REFUSED);
    client->handleEndOfCheckpointing();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(session->getKeptPostCount(), 0u);
    EXPECT_TRUE(sim.posts.entries().empty());

    vlmExtApps::MailBoxClient loose("in0");
    EXPECT_EQ(loose.postOrKeep(numbered(2)), POST_REFUSED) << "not connected";
    loose.connect(FakeSimulation::siorOf(sim.extApps));
    EXPECT_EQ(loose.postOrKeep(numbered(3)), POST_REFUSED) << "an ExtApps object is no mailbox";
}

TEST_F(KeptPostsTest, PastTheBoundPostsAreRefusedWithOneWarningPerSuspension)
{
    // The limit counts posts of both mailboxes together: posts 0, 1 and 2 fill it although they
    // alternate between the handles.
    session->setKeptPostLimit(3);
    // The second round shows that both counts start afresh: three posts fit again, and the warning
    // says 2, not 4.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sim.posts.clear();
        testing::internal::CaptureStderr();
        client->handleBeginOfCheckpointing("", "", 0);
        std::vector<vlmExtApps::PostOutcome> outcomes;
        for (unsigned int i = 0; i < 5; ++i)
            outcomes.push_back(handles[i % 2]->postOrKeep(numbered(i)));
        EXPECT_EQ(session->getKeptPostCount(), 3u);
        client->handleEndOfCheckpointing();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "WARNING: 2 posts made while the simulation was suspended were refused: at most 3 are kept.\n");
        EXPECT_EQ(outcomes, (std::vector<vlmExtApps::PostOutcome>{POST_KEPT, POST_KEPT, POST_KEPT, POST_REFUSED,
                                                                  POST_REFUSED}));
        EXPECT_EQ(sim.posts.entries(),
                  (std::vector<std::string>{arrival("in0", 0), arrival("in1", 1), arrival("in0", 2)}));
    }
}

TEST_F(KeptPostsTest, PostsMadeDuringDeliveryQueueBehindTheKeptOnes)
{
    constexpr unsigned int KEPT = 1000;
    constexpr unsigned int LATER = 1000;
    // Room for all 2000 posts at once, so no later post can hit the bound however slowly delivery
    // runs.
    session->setKeptPostLimit(KEPT + LATER);
    client->handleBeginOfCheckpointing("", "", 0);
    for (unsigned int i = 0; i < KEPT; ++i)
        ASSERT_EQ(handles[i % 2]->postOrKeep(numbered(i)), POST_KEPT);

    // The application thread goes on posting while delivery runs: the first delivered post
    // waits until it has made some.
    std::mutex lock;
    // Serves both directions under the same mutex: delivery tells the poster it has begun, and the
    // poster tells delivery how many posts it has made.
    std::condition_variable changed;
    bool deliveryBegun = false;
    unsigned int madeDuringDelivery = 0;
    const std::string firstKept = numbered(0).toRaw();
    sim.onPost = [&](const std::string &raw) {
        if (raw != firstKept)
            return;
        std::unique_lock<std::mutex> guard(lock);
        deliveryBegun = true;
        changed.notify_all();
        // Waiting releases the mutex, which the poster needs to count its posts. If posting
        // blocked until delivery was over, this would time out instead of hanging the test.
        changed.wait_for(guard, 60s, [&] { return madeDuringDelivery >= 100; });
    };
    std::vector<vlmExtApps::PostOutcome> outcomes;
    std::thread poster([&] {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, 60s, [&] { return deliveryBegun; });
        }
        for (unsigned int i = KEPT; i < KEPT + LATER; ++i) {
            // Only this thread touches outcomes until the join, so the vector needs no lock; the
            // counter does, since the hook reads it.
            outcomes.push_back(handles[i % 2]->postOrKeep(numbered(i)));
            std::lock_guard<std::mutex> guard(lock);
            ++madeDuringDelivery;
            changed.notify_all();
        }
    });
    client->handleEndOfCheckpointing();
    poster.join();
    // The hook refers to locals of this test, so it is cleared before they go, and only after the
    // join, when the poster can no longer run it.
    sim.onPost = nullptr;

    EXPECT_TRUE(deliveryBegun);
    ASSERT_EQ(outcomes.size(), LATER);
    EXPECT_EQ(outcomes.front(), POST_KEPT);
    // Only the first outcome is certain. Later posts may be kept or sent, depending on whether
    // delivery has caught up, but none may be refused.
    for (const vlmExtApps::PostOutcome outcome : outcomes)
        EXPECT_NE(outcome, POST_REFUSED);
    std::vector<std::string> expected;
    for (unsigned int i = 0; i < KEPT + LATER; ++i)
        expected.push_back(arrival(i % 2 == 0 ? "in0" : "in1", i));
    EXPECT_EQ(sim.posts.entries(), expected);
    EXPECT_EQ(session->getKeptPostCount(), 0u);
}

TEST_F(KeptPostsTest, APostLeftWithoutReplyAsASuspensionBeginsIsNotKeptForASecondDelivery)
{
    session->setKeptPostLimit(10);
    // The mailbox takes the post, the suspension begins, and the reply never comes.
    const std::string raw = numbered(5).toRaw();
    sim.onPost = [&](const std::string &posted) {
        if (posted != raw)
            return;
        client->handleBeginOfCheckpointing("", "", 0);
        // COMPLETED_MAYBE leaves the caller unable to tell whether the request was carried out, so
        // keeping the post could deliver it twice.
        throw CORBA::COMM_FAILURE(0, CORBA::COMPLETED_MAYBE);
    };
    const vlmExtApps::PostOutcome outcome = handles[0]->postOrKeep(numbered(5));
    sim.onPost = nullptr;
    EXPECT_EQ(outcome, POST_UNANSWERED) << "sent without a reply: it may have arrived";
    EXPECT_EQ(session->getKeptPostCount(), 0u);
    ASSERT_EQ(session->getSimRunState(), 4);
    client->handleEndOfCheckpointing();
    // Ending the suspension would send anything kept, so a single entry shows that the post was
    // not queued again.
    EXPECT_EQ(sim.posts.entries(), std::vector<std::string>{arrival("in0", 5)}) << "delivered once";
}

TEST_F(KeptPostsTest, PostsThatCannotBeDeliveredAreReported)
{
    session->setKeptPostLimit(10);

    // A mailbox the new simulation does not have.
    client->handleBeginOfCheckpointing("", "", 0);
    // Posts 0 and 2 go to in0, 1 and 3 to in1, hence the count of 2 in the warning. The loss of
    // in1 must not hold up the posts for in0.
    for (unsigned int i = 0; i < 4; ++i)
        ASSERT_EQ(handles[i % 2]->postOrKeep(numbered(i)), POST_KEPT);
    sim.extApps->mailBoxes.erase("in1");
    testing::internal::CaptureStderr();
    client->handleEndOfCheckpointing();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "WARNING: 2 kept posts for in1 were not delivered: the mailbox is not available after "
              "re-establishment.\n");
    EXPECT_EQ(sim.posts.entries(), (std::vector<std::string>{arrival("in0", 0), arrival("in0", 2)}));

    // A simulation that cannot be reconnected.
    client->handleBeginOfCheckpointing("", "", 0);
    ASSERT_EQ(handles[0]->postOrKeep(numbered(7)), POST_KEPT);
    // Changed during the suspension, so the end notification finds a reference it cannot reconnect
    // to.
    sim.control->simulationSIOR = "no simulation";
    testing::internal::CaptureStderr();
    client->handleEndOfCheckpointing();
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("FATAL ERROR: Lost connection to simulation during Checkpoint Restore procedure."),
              std::string::npos);
    EXPECT_NE(written.find("WARNING: 1 kept posts were not delivered: the connection to the simulation was lost.\n"),
              std::string::npos)
        << written;
    EXPECT_EQ(session->getKeptPostCount(), 0u);
    // Refused although the limit of 10 has room: the connection is lost, not suspended.
    EXPECT_EQ(handles[0]->postOrKeep(numbered(8)), POST_REFUSED);
}

} // namespace
} // namespace session_test
