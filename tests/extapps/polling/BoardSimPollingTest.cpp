// SPDX-License-Identifier: GPL-3.0-or-later
// Polling against the real simulation host: its timer callbacks and command-processor calls run
// on the thread that polls the session.

#include "tests/extapps/common/BoardSimSession.h"
#include "tests/extapps/common/SessionTestObjects.h"

namespace session_test {
namespace {

TEST_F(BoardSimTest, ATimerCallBackInPolledModeRunsOnThePollingThread)
{
    ASSERT_TRUE(session->start(vlmExtApps::POLLED_CALLBACKS));
    auto *callBack = new TestCallBack; // owned by its decorator from here on
    ASSERT_EQ(session->requestOneShotTimer(1'000'000, callBack), 1);
    ASSERT_TRUE(session->processCallBack(5000));
    EXPECT_EQ(callBack->record.entries(), std::vector<std::string>{currentThread()});
    EXPECT_FALSE(session->processCallBack(0)) << "one-shot: nothing more";
}

TEST_F(BoardSimTest, APolledProcessorAnswersTheSimulationFromThePollingThread)
{
    ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
    auto *processor = new TestProcessor(session.get(), "pp", true);
    ASSERT_TRUE(session->createCommandProcessor("pp", processor));
    EXPECT_TRUE(sim->command("call pp a b"));
    ASSERT_TRUE(session->processCommand(5000));
    EXPECT_FALSE(sim->waitFor("result pp a+b").empty());
    EXPECT_FALSE(sim->waitFor("arguments pp a b seen").empty());
    EXPECT_EQ(processor->record.entries(), std::vector<std::string>{currentThread()});
}

} // namespace
} // namespace session_test
