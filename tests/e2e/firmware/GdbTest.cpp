// SPDX-License-Identifier: GPL-3.0-or-later
// Debian's gdb-multiarch against BoardSim running the demo firmware, with its symbols, on
// loopback: a breakpoint at a function, a variable read and set, a step, the digits seen through
// the bridge and the console; a second debugger refused; Ctrl-C (gdb's interrupt); time standing
// still while halted with inputs waiting for the firmware; --gdb-wait with a checkpoint, restart
// and restore while halted; detaching lets the board run on.

#include "tests/e2e/common/E2eSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <memory>

using namespace e2e;

namespace {

// The demo's digits (segment masks, 0 = lit) as the bridge prints them.
const QString LEFT_ZERO = QStringLiteral("2:$ffffffc0");
const QString RIGHT_ZERO = QStringLiteral("3:$ffffffc0");
const QString RIGHT_ONE = QStringLiteral("3:$fffffff9");
const QString LEFT_FOUR = QStringLiteral("2:$ffffff99");
const QString RIGHT_TWO = QStringLiteral("3:$ffffffa4");
// What BoardSim tells a second debugger.
const QString BUSY = QStringLiteral("another debugger is attached to the board");

class GdbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.valid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), m_scratch.folder(QStringLiteral("tokens")));
    }

    // BoardSim with the demo and `extra` arguments, until "ready"; the debugger's port from
    // "gdb-listening", which comes before it.
    ::testing::AssertionResult startSim(const QStringList &extra)
    {
        m_sim = std::make_unique<ChildProgram>(QStringLiteral(BOARDSIM_PATH),
                                               QStringList{QStringLiteral("--gdb"), QStringLiteral("0")} + extra,
                                               m_scratch.path(), m_environment);
        if (!waitUntil([&] { return !m_sim->linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
            return ::testing::AssertionFailure() << "BoardSim did not get ready:\n" << m_sim->transcript();
        const QStringList listening = m_sim->linesSince(0, QStringLiteral("gdb-listening 127.0.0.1:"));
        const int ready = m_sim->lines().indexOf(m_sim->linesSince(0, QStringLiteral("ready ")).front());
        if (listening.size() != 1 || m_sim->lines().indexOf(listening.front()) > ready)
            return ::testing::AssertionFailure() << "no gdb-listening line before ready:\n" << m_sim->transcript();
        m_port = listening.front().section(QLatin1Char(':'), -1);
        return ::testing::AssertionSuccess();
    }
    void startRelay()
    {
        m_relay = std::make_unique<ChildProgram>(QStringLiteral(PINRELAY_PATH), QStringList(), m_scratch.path(),
                                                 m_environment);
    }
    QString target() const { return QStringLiteral("target remote 127.0.0.1:") + m_port; }
    // gdb's own settings: no init files, no pager, patient with a loaded machine.
    static QStringList gdbArguments()
    {
        return {QStringLiteral("-q"), QStringLiteral("-nx"), QStringLiteral("-iex"), QStringLiteral("set debuginfod enabled off"),
                QStringLiteral("-iex"), QStringLiteral("set pagination off"),
                QStringLiteral("-iex"), QStringLiteral("set confirm off"), QStringLiteral("-iex"),
                QStringLiteral("set remotetimeout 20")};
    }
    // gdb in batch mode running `commands` from a script file, until it exits.
    std::unique_ptr<ChildProgram> runGdbBatch(const QStringList &commands)
    {
        const QString path = m_scratch.path() + QStringLiteral("/script%1.gdb").arg(++m_scripts);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write((commands.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        script.close();
        auto gdb = std::make_unique<ChildProgram>(
            QStringLiteral(GDB_MULTIARCH),
            gdbArguments() + QStringList{QStringLiteral("-batch"), QStringLiteral("-x"), path, QStringLiteral(DEMO_ELF)},
            m_scratch.path(), m_environment);
        EXPECT_TRUE(gdb->waitForExit()) << gdb->transcript();
        return gdb;
    }
    // gdb reading commands from its standard input, attached.
    std::unique_ptr<ChildProgram> startGdb()
    {
        auto gdb = std::make_unique<ChildProgram>(QStringLiteral(GDB_MULTIARCH),
                                                  gdbArguments() + QStringList{QStringLiteral(DEMO_ELF)},
                                                  m_scratch.path(), m_environment);
        gdb->write(target());
        return gdb;
    }
    static bool outputHas(ChildProgram &program, const QString &text, int ms = DEADLINE_MS)
    {
        return waitUntil([&] { return program.lines().join(QLatin1Char('\n')).contains(text); }, ms);
    }
    bool simLine(const QString &line, int from = 0) { return m_sim->waitForLine(line, from); }
    bool relayLine(const QString &line, int from = 0) { return m_relay->waitForLine(line, from); }
    // The LED (port 1) changes at least once from line `from` on: the firmware runs.
    bool ledBlinks(int from) { return waitUntil([&] { return !m_relay->linesSince(from, QStringLiteral("1:")).isEmpty(); }); }

    ScratchFolder m_scratch;
    QProcessEnvironment m_environment;
    std::unique_ptr<ChildProgram> m_sim;
    std::unique_ptr<ChildProgram> m_relay;
    QString m_port;
    int m_scripts = 0;
};

TEST_F(GdbTest, BreakReadStepSetAVariableAndSeeTheDigitsThenDetach)
{
    ASSERT_TRUE(startSim({}));
    startRelay();
    ASSERT_TRUE(relayLine(RIGHT_ZERO)) << m_relay->transcript();
    const auto gdb = runGdbBatch({target(), QStringLiteral("break poll_switches"), QStringLiteral("continue"),
                                  QStringLiteral("print/x counter"), QStringLiteral("next"),
                                  QStringLiteral("set var counter = 0x42"), QStringLiteral("continue"),
                                  QStringLiteral("print/x counter"), QStringLiteral("delete"),
                                  QStringLiteral("detach")});
    const QString output = gdb->lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(output.contains(QStringLiteral("Breakpoint 1, poll_switches ()"))) << gdb->transcript();
    EXPECT_TRUE(output.contains(QStringLiteral("$1 = 0x0"))) << gdb->transcript();
    // The step went to the handler's next line.
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral("\\n9[2-9]\\s")))) << gdb->transcript();
    EXPECT_TRUE(output.contains(QStringLiteral("$2 = 0x42"))) << gdb->transcript();
    EXPECT_TRUE(output.contains(QStringLiteral("detached"))) << gdb->transcript();
    EXPECT_EQ(gdb->process().exitCode(), 0);

    // The handler showed the new counter: "42" on the digits, through the bridge and the console.
    EXPECT_TRUE(relayLine(LEFT_FOUR)) << m_relay->transcript();
    EXPECT_TRUE(relayLine(RIGHT_TWO)) << m_relay->transcript();
    ASSERT_TRUE(simLine(QStringLiteral("gdb-attached"))) << m_sim->transcript();
    ASSERT_TRUE(simLine(QStringLiteral("gdb-detached"))) << m_sim->transcript();
    const int from = m_sim->lineCount();
    m_sim->write(QStringLiteral("ports"));
    EXPECT_TRUE(waitUntil([&] {
        return !m_sim->linesSince(from, QStringLiteral("port 2 in 0xffffffff out 0xffffff99")).isEmpty();
    })) << m_sim->transcript();
    // Detached, the firmware runs on: the LED blinks again.
    EXPECT_TRUE(ledBlinks(m_relay->lineCount())) << m_relay->transcript();
}

TEST_F(GdbTest, ASecondDebuggerIsRefusedAndCtrlCHaltsTheBoardWhileItsInputsWait)
{
    ASSERT_TRUE(startSim({}));
    startRelay();
    ASSERT_TRUE(relayLine(RIGHT_ZERO)) << m_relay->transcript();
    const auto first = startGdb();
    ASSERT_TRUE(simLine(QStringLiteral("gdb-attached"))) << m_sim->transcript() << first->transcript();
    ASSERT_TRUE(outputHas(*first, QStringLiteral("Remote debugging using"))) << first->transcript();

    const auto second = runGdbBatch({target(), QStringLiteral("print $pc")});
    EXPECT_TRUE(second->lines().join(QLatin1Char('\n')).contains(BUSY)) << second->transcript();
    EXPECT_TRUE(simLine(QStringLiteral("gdb-refused"))) << m_sim->transcript();
    // The first goes on as before.
    first->write(QStringLiteral("print/x counter"));
    EXPECT_TRUE(outputHas(*first, QStringLiteral("$1 = 0x0"))) << first->transcript();

    // Running in the background, then Ctrl-C as gdb's interrupt sends it.
    first->write(QStringLiteral("continue &"));
    ASSERT_TRUE(ledBlinks(m_relay->lineCount())) << "running: " << m_relay->transcript();
    first->write(QStringLiteral("interrupt"));
    ASSERT_TRUE(outputHas(*first, QStringLiteral("Program received signal SIGINT"))) << first->transcript();

    // Halted: time stands still (no blink for well over a blink's half period), the board
    // still answers its clients, and a press of "1" waits for the firmware. A change the
    // firmware made just before the halt may still be on its way to the bridge: it gets a moment.
    QTest::qWait(500);
    int relayFrom = m_relay->lineCount();
    int from = m_sim->lineCount();
    m_relay->write(QStringLiteral("0:$ffffff2f"));
    m_relay->write(QStringLiteral("0:$ffffff3f"));
    ASSERT_TRUE(simLine(QStringLiteral("posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:4294967103"), from))
        << m_sim->transcript();
    from = m_sim->lineCount();
    m_sim->write(QStringLiteral("ports"));
    EXPECT_TRUE(waitUntil([&] { return !m_sim->linesSince(from, QStringLiteral("port 0 in 0xffffff3f")).isEmpty(); }))
        << m_sim->transcript();
    QTest::qWait(1200);
    EXPECT_TRUE(m_relay->linesSince(relayFrom, QStringLiteral("1:")).isEmpty()) << m_relay->transcript();
    EXPECT_TRUE(m_relay->linesSince(relayFrom, QStringLiteral("3:")).isEmpty()) << m_relay->transcript();

    // Detached, the firmware takes the press it missed and counts to 1.
    from = m_sim->lineCount();
    first->write(QStringLiteral("detach"));
    ASSERT_TRUE(simLine(QStringLiteral("gdb-detached"), from)) << m_sim->transcript() << first->transcript();
    EXPECT_TRUE(relayLine(RIGHT_ONE, relayFrom)) << m_relay->transcript();
    EXPECT_TRUE(ledBlinks(m_relay->lineCount())) << m_relay->transcript();
    first->write(QStringLiteral("quit"));
    EXPECT_TRUE(first->waitForExit()) << first->transcript();
}

TEST_F(GdbTest, GdbWaitHoldsTheCoreAtResetThroughACheckpointRestartAndRestore)
{
    ASSERT_TRUE(startSim({QStringLiteral("--gdb-wait")}));
    startRelay();
    // The bridge shows the board's pins as at power-on; the firmware has not run to light "00".
    ASSERT_TRUE(relayLine(QStringLiteral("2:$ffffffff"))) << m_relay->transcript();
    int from = m_sim->lineCount();
    m_sim->write(QStringLiteral("checkpoint reset"));
    ASSERT_TRUE(simLine(QStringLiteral("checkpointed reset"), from)) << m_sim->transcript();
    m_sim->write(QStringLiteral("restart"));
    ASSERT_TRUE(simLine(QStringLiteral("restarted"), from)) << m_sim->transcript();
    m_sim->write(QStringLiteral("restore reset"));
    ASSERT_TRUE(simLine(QStringLiteral("restored reset"), from)) << m_sim->transcript();
    QTest::qWait(500);
    EXPECT_TRUE(m_relay->linesSince(0, LEFT_ZERO).isEmpty()) << "still at reset: " << m_relay->transcript();

    const auto gdb = runGdbBatch({target(), QStringLiteral("print/x $pc"), QStringLiteral("break main"),
                                  QStringLiteral("continue"), QStringLiteral("stepi"), QStringLiteral("print/x $pc"),
                                  QStringLiteral("detach")});
    const QString output = gdb->lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(output.contains(QStringLiteral("$1 = 0x0"))) << gdb->transcript();
    EXPECT_TRUE(output.contains(QStringLiteral("Breakpoint 1, main ()"))) << gdb->transcript();
    EXPECT_TRUE(output.contains(QStringLiteral("$2 = 0x"))) << gdb->transcript();
    EXPECT_FALSE(output.contains(QStringLiteral("$2 = 0x0\n"))) << gdb->transcript();
    EXPECT_TRUE(relayLine(LEFT_ZERO)) << m_relay->transcript();
    EXPECT_TRUE(relayLine(RIGHT_ZERO)) << m_relay->transcript();
}

TEST_F(GdbTest, NoGdbOptionWithoutACoreAndNoWaitWithoutGdb)
{
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--gdb"), QStringLiteral("0"), QStringLiteral("--firmware"), QStringLiteral("none")},
          QStringList{QStringLiteral("--gdb-wait")}, QStringList{QStringLiteral("--gdb"), QStringLiteral("70000")}}) {
        ChildProgram sim(QStringLiteral(BOARDSIM_PATH), arguments, m_scratch.path(), m_environment);
        ASSERT_TRUE(sim.waitForExit()) << sim.transcript();
        EXPECT_EQ(sim.process().exitCode(), 2) << sim.transcript();
        EXPECT_TRUE(sim.lines().join(QLatin1Char('\n')).contains(QStringLiteral("--gdb"))) << sim.transcript();
    }
}

} // namespace
