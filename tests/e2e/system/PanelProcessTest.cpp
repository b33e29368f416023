// BoardPanel as a program: SIGTERM or SIGINT closes its window the normal way, so the bridge it
// started ends with it.
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/common/E2eSupport.h"

namespace {

class PanelSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(PanelSignalTest, SignalClosesThePanelAndEndsItsBridge)
{
    e2e::ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), scratch.folder(QStringLiteral("tokens")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("BOARDPANEL_RELAY"), QStringLiteral(PINRELAY_PATH));

    e2e::ChildProgram sim(QStringLiteral(BOARDSIM_PATH), {QStringLiteral("--firmware"), QStringLiteral("none")},
                          scratch.folder(QStringLiteral("sim")), environment);
    ASSERT_TRUE(e2e::waitUntil([&] { return !sim.linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
        << sim.transcript();

    e2e::ChildProgram panel(QStringLiteral(BOARDPANEL_PATH), {}, scratch.folder(QStringLiteral("panel")), environment);
    ASSERT_TRUE(panel.running());
    e2e::StrayGuard relay;
    const QString relayProgram = QFileInfo(QStringLiteral(PINRELAY_PATH)).canonicalFilePath();
    ASSERT_TRUE(e2e::waitUntil([&] {
        for (const e2e::ChildInfo& child : e2e::childrenOf(panel.pid()))
            if (QFileInfo(child.program).canonicalFilePath() == relayProgram)
                relay.pid = child.pid;
        return relay.pid > 0;
    })) << "BoardPanel did not start PinRelay";
    // The bridge is connected and in its line loop once its last output mailbox exists.
    ASSERT_TRUE(e2e::waitUntil([&] {
        return !sim.linesSince(0, QStringLiteral("created HARDWARE.FGPIO_4.DigitalOut ")).isEmpty();
    })) << sim.transcript();

    ASSERT_EQ(::kill(static_cast<pid_t>(panel.pid()), GetParam()), 0);
    ASSERT_TRUE(panel.waitForExit()) << "BoardPanel still runs";
    EXPECT_EQ(panel.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.process().exitCode(), 0) << panel.transcript();
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::processGone(relay.pid); })) << "PinRelay " << relay.pid << " still runs";
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, PanelSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

} // namespace
