// SPDX-License-Identifier: GPL-3.0-or-later
// BoardPanel as a program: SIGTERM or SIGINT closes its window the normal way, so the bridge it
// started ends with it; its options are answered before any window exists; --trace records.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/common/E2eSupport.h"

namespace {

// Runs the real programs as child processes and judges them by their exit status, their output and
// the files they leave. The two tests that need a bridge follow the same order: start BoardSim and
// wait for its "ready" line, start BoardPanel with the same token folder, wait until PinRelay runs
// and its port 4 output mailbox exists, and only then act and signal. The command line test starts
// no simulation. Each test builds its own scratch folder and environment, so the tests share no
// state.
class PanelSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(PanelSignalTest, SignalClosesThePanelAndEndsItsBridge)
{
    // Declared before the child programs, so it is destroyed after them and the folder outlives
    // the processes working in it.
    e2e::ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Simulation and panel get this same environment, so both use one token folder, separate from
    // that of any other simulation on the machine.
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
    // Both sides of the comparison are made canonical, since a symbolic link or a ".." in the
    // build path would otherwise make equal programs look different.
    const QString relayProgram = QFileInfo(QStringLiteral(PINRELAY_PATH)).canonicalFilePath();
    // The condition also stores its result: the pid found here is what the last check of the test
    // polls.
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
    // A process that dies of the signal itself is reported as CrashExit, so this tells a handled
    // signal from the default action.
    EXPECT_EQ(panel.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(panel.process().exitCode(), 0) << panel.transcript();
    // PinRelay is the panel's child, not this process's, so its end is seen by polling the pid
    // rather than by waiting on a QProcess.
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::processGone(relay.pid); })) << "PinRelay " << relay.pid << " still runs";
}

INSTANTIATE_TEST_SUITE_P(QuitSignals, PanelSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The returned text becomes the end of the test's name, as in
                             // QuitSignals/PanelSignalTest.SignalClosesThePanelAndEndsItsBridge/SIGINT.
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

} // namespace

namespace {

// BoardPanel's own options, with no display at all: they must be answered before any window is
// opened (which would fail here).
TEST(PanelCommandLine, HelpVersionAndUnknownOptionsNeedNoWindow)
{
    e2e::ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The inherited environment may name a display or an offscreen platform, and with either a
    // window could open unnoticed.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("BOARDPANEL_RELAY"), QStringLiteral("/nonexistent/PinRelay"));
    struct Case {
        QStringList arguments;
        int exitCode;
        QString output; // a line of what it writes (stdout and stderr merged)
    };
    // Requested information exits with 0, a command line that cannot be used with 2.
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, QStringLiteral("Usage: BoardPanel [--trace FILE.vcd] [--record FILE.yaml]")},
        {{QStringLiteral("-h")}, 0, QStringLiteral("Usage: BoardPanel [--trace FILE.vcd] [--record FILE.yaml]")},
        {{QStringLiteral("--version")}, 0, QStringLiteral("BoardPanel " BOARD_VERSION)},
        {{QStringLiteral("--frobnicate")}, 2, QStringLiteral("BoardPanel: unknown option '--frobnicate'")},
        {{QStringLiteral("--trace")}, 2, QStringLiteral("BoardPanel: option --trace needs a file name")},
        {{QStringLiteral("stray")}, 2, QStringLiteral("BoardPanel: unexpected argument 'stray'")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        e2e::ChildProgram panel(QStringLiteral(BOARDPANEL_PATH), c.arguments, scratch.path(), environment);
        // The exit code means something only after the process has ended; a failure here leaves
        // the whole test, so later cases do not run.
        ASSERT_TRUE(panel.waitForExit()) << panel.transcript();
        EXPECT_EQ(panel.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(panel.process().exitCode(), c.exitCode) << panel.transcript();
        EXPECT_TRUE(panel.lines().contains(c.output)) << panel.transcript();
    }
}

// `BoardPanel --trace FILE` records from the start, with the real bridge and simulation.
TEST(PanelTrace, RecordsFromTheStart)
{
    e2e::ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), scratch.folder(QStringLiteral("tokens")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("BOARDPANEL_RELAY"), QStringLiteral(PINRELAY_PATH));
    const QString trace = QDir(scratch.path()).filePath(QStringLiteral("board.vcd"));

    e2e::ChildProgram sim(QStringLiteral(BOARDSIM_PATH), {QStringLiteral("--firmware"), QStringLiteral("none")},
                          scratch.folder(QStringLiteral("sim")), environment);
    ASSERT_TRUE(e2e::waitUntil([&] { return !sim.linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
        << sim.transcript();
    e2e::ChildProgram panel(QStringLiteral(BOARDPANEL_PATH), {QStringLiteral("--trace"), trace},
                            scratch.folder(QStringLiteral("panel")), environment);
    e2e::StrayGuard relay;
    ASSERT_TRUE(e2e::waitForBridgeOf(panel.pid(), relay)) << "BoardPanel did not start PinRelay";
    // Port 4's mailbox is the last one created, so port 2's, written to below, exists by then.
    ASSERT_TRUE(e2e::waitUntil([&] {
        return !sim.linesSince(0, QStringLiteral("created HARDWARE.FGPIO_4.DigitalOut ")).isEmpty();
    })) << sim.transcript();
    // 0xffffffc0 is 26 one bits followed by six zeros, which is the binary text looked for in the
    // trace below.
    sim.write(QStringLiteral("out 2 0xffffffc0"));
    ASSERT_TRUE(sim.waitForLine(QStringLiteral("delivered HARDWARE.FGPIO_2.DigitalOut"))) << sim.transcript();
    // The bridge has written its line when the delivery returned; give the panel its turn.
    const auto recorded = [&] {
        // The file is opened anew on each poll, so a trace not yet created or not yet flushed just
        // means another try. The space closing the pattern ends the value in VCD, before the
        // signal's identifier.
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("b11111111111111111111111111000000 ");
    };
    // An EXPECT, so that the panel is still shut down and its file checked when the value is
    // missing.
    EXPECT_TRUE(e2e::waitUntil(recorded)) << "the trace lacks port 2's value";

    ASSERT_EQ(::kill(static_cast<pid_t>(panel.pid()), SIGTERM), 0);
    ASSERT_TRUE(panel.waitForExit()) << "BoardPanel still runs";
    EXPECT_EQ(panel.process().exitCode(), 0) << panel.transcript();
    // Read again after the exit, when the panel can write nothing more to it.
    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("$date") || text.contains("$timescale")) << text.constData();
    EXPECT_TRUE(text.contains("fgpio2_out")) << text.constData();
}

} // namespace
