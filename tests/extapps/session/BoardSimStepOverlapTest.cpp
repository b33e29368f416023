// SPDX-License-Identifier: GPL-3.0-or-later
// A participant whose begin of a step outlasts BoardSim's call time-out: BoardSim gives up on the
// begin and sends the step's end while the begin still runs. The session must end up connected
// and set up again, as the simulation is.

#include "tests/extapps/common/BoardSimSession.h"
#include "tests/extapps/common/SessionTestObjects.h"

#include <future>
#include <memory>

namespace session_test {
namespace {

using Clock = std::chrono::steady_clock;

class BoardSimShortCallTimeOutTest : public BoardSimTest
{
protected:
    BoardSimShortCallTimeOutTest() { boardSimOptions = {"--call-timeout", "1000"}; }
};

struct SlowBeginCase
{
    const char *command;
    const char *beginCall; // the notification BoardSim gives up on
    const char *done;      // BoardSim's line once it sent the end
    std::vector<std::string> seen;
};

TEST_F(BoardSimShortCallTimeOutTest, AStepWhoseBeginOutlastsTheCallTimeOutEndsWithTheSessionSetUpAgain)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    TestHandler output;
    ASSERT_TRUE(session->createMailBox("HARDWARE.FGPIO_1.DigitalOut", &output, 10));
    RecordingParticipant participant(session.get());

    const std::vector<SlowBeginCase> cases = {
        {"checkpoint cp", "handleBeginOfCheckpointing", "checkpointed cp",
         {"beginOfCheckpointing", "checkpoint", "endOfCheckpointing"}},
        {"restore cp", "handleBeginOfStart", "restored cp", {"beginOfRestore", "restore", "endOfRestore"}},
    };
    std::size_t setUps = 1;
    for (const SlowBeginCase &c : cases) {
        SCOPED_TRACE(c.command);
        const std::size_t before = participant.record.size();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        participant.duringBegin = [released] { released.wait_for(60s); };

        EXPECT_TRUE(sim->command(c.command));
        // BoardSim gave up on the begin and finished the step while the begin still runs.
        EXPECT_FALSE(sim->waitFor("notify-failed " + clientId + " " + c.beginCall, 20s).empty());
        EXPECT_FALSE(sim->waitFor(c.done, 20s).empty());
        release->set_value();

        ++setUps;
        EXPECT_TRUE(sim->trace().waitForCount("created HARDWARE.FGPIO_1.DigitalOut 10", setUps, 20s))
            << "the mailbox is created again";
        const auto deadline = Clock::now() + 20s;
        std::int32_t runState = session->getSimRunState();
        while (runState == 4 && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            runState = session->getSimRunState();
        }
        EXPECT_TRUE(runState == 2 || runState == 3) << runState;

        ASSERT_TRUE(participant.record.waitForSize(before + c.seen.size(), 20s));
        std::vector<std::string> seen;
        for (std::size_t i = before; i < participant.record.size(); ++i) {
            const std::string entry = participant.record.entries()[i];
            seen.push_back(entry.substr(0, entry.find(' ')));
        }
        EXPECT_EQ(seen, c.seen);
    }
}

} // namespace
} // namespace session_test
