// SPDX-License-Identifier: GPL-3.0-or-later
// Small firmware images on the real BoardSim, seen through the real PinRelay and the console:
// ports both ways, the UART both ways, an unknown register, an abort and a restart, and a
// checkpoint that a restore brings back.

#include "tests/e2e/common/E2eSupport.h"

#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <memory>

using namespace e2e;

namespace {

QString image(const char *name)
{
    return QStringLiteral(MACHINE_IMAGES_DIR "/%1.elf").arg(QLatin1String(name));
}

class FirmwareTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.valid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), m_scratch.folder(QStringLiteral("tokens")));
    }

    // BoardSim with `arguments`, until "ready".
    ::testing::AssertionResult startSim(const QStringList &arguments)
    {
        m_sim = std::make_unique<ChildProgram>(QStringLiteral(BOARDSIM_PATH), arguments, m_scratch.path(), m_environment);
        if (!waitUntil([&] { return !m_sim->linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
            return ::testing::AssertionFailure() << "BoardSim did not get ready:\n" << m_sim->transcript();
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult startRelay()
    {
        m_relay = std::make_unique<ChildProgram>(QStringLiteral(PINRELAY_PATH), QStringList(), m_scratch.path(), m_environment);
        return ::testing::AssertionSuccess();
    }
    // Waits for a bridge line, or a trace line, from index `from` on.
    bool relayLine(const QString &line, int from = 0) { return m_relay->waitForLine(line, from); }
    bool simLine(const QString &line, int from = 0) { return m_sim->waitForLine(line, from); }
    bool simLineStarting(const QString &prefix, int from = 0)
    {
        return waitUntil([&] { return !m_sim->linesSince(from, prefix).isEmpty(); });
    }

    ScratchFolder m_scratch;
    QProcessEnvironment m_environment;
    std::unique_ptr<ChildProgram> m_sim;
    std::unique_ptr<ChildProgram> m_relay;
};

TEST_F(FirmwareTest, PortsTravelBothWaysThroughTheBridge)
{
    ASSERT_TRUE(startSim({QStringLiteral("--firmware"), image("ports")}));
    ASSERT_TRUE(startRelay());
    ASSERT_TRUE(relayLine(QStringLiteral("2:$ffffff00"))) << m_relay->transcript();
    // One press at a time, each waited for: that every level posted back to back reaches the
    // firmware is the machine's own tests' business; here the bridge's path both ways is.
    for (const char *shown : {"2:$ffffff01", "2:$ffffff02"}) {
        m_relay->write(QStringLiteral("0:$fffffffe"));
        m_relay->write(QStringLiteral("0:$ffffffff"));
        EXPECT_TRUE(relayLine(QLatin1String(shown))) << m_relay->transcript();
    }
    m_relay->write(QStringLiteral("4:$ffffffa5"));
    EXPECT_TRUE(relayLine(QStringLiteral("3:$ffffffa5"))) << m_relay->transcript();
}

TEST_F(FirmwareTest, TheUartTalksThroughTheConsoleAndTheTrace)
{
    ASSERT_TRUE(startSim({QStringLiteral("--firmware"), image("uart"), QStringLiteral("--speed"), QStringLiteral("max")}));
    ASSERT_TRUE(simLine(QStringLiteral("serial READY"))) << m_sim->transcript();
    m_sim->write(QStringLiteral("serial hello, board\\x0a"));
    EXPECT_TRUE(simLine(QStringLiteral("serial HELLO,\\sBOARD"))) << m_sim->transcript();
}

TEST_F(FirmwareTest, AnUnknownRegisterWarnsAndTheFirmwareGoesOn)
{
    ASSERT_TRUE(startSim({QStringLiteral("--firmware"), image("unknown_register")}));
    ASSERT_TRUE(startRelay());
    EXPECT_TRUE(relayLine(QStringLiteral("2:$ffffff55"))) << m_relay->transcript();
    ASSERT_TRUE(simLineStarting(QStringLiteral("WARNING: the firmware wrote to 0xe0028000"))) << m_sim->transcript();
    const QStringList warnings = m_sim->linesSince(0, QStringLiteral("WARNING: the firmware wrote to 0xe0028000"));
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("pc 0x"))) << warnings.front().toStdString();
}

TEST_F(FirmwareTest, AnAbortStopsTheCoreTheSimulationAnswersAndARestartRunsItAgain)
{
    ASSERT_TRUE(startSim({QStringLiteral("--firmware"), image("abort")}));
    ASSERT_TRUE(simLine(QStringLiteral("core-stopped"))) << m_sim->transcript();
    const QStringList errors = m_sim->linesSince(0, QStringLiteral("ERROR: the core stopped"));
    ASSERT_EQ(errors.size(), 1) << m_sim->transcript();
    EXPECT_TRUE(errors.front().contains(QStringLiteral("0x80000000"))) << errors.front().toStdString();
    EXPECT_TRUE(errors.front().contains(QStringLiteral("pc 0x00000100"))) << errors.front().toStdString();
    // The board still answers its clients: the bridge connects and sees the port the firmware set.
    ASSERT_TRUE(startRelay());
    EXPECT_TRUE(relayLine(QStringLiteral("2:$ffffffaa"))) << m_relay->transcript();
    const int before = m_sim->lineCount();
    m_sim->write(QStringLiteral("restart"));
    ASSERT_TRUE(simLine(QStringLiteral("restarted"), before)) << m_sim->transcript();
    EXPECT_TRUE(simLine(QStringLiteral("core-stopped"), before)) << "the firmware ran again from reset";
}

TEST_F(FirmwareTest, ARestoreBringsTheDemoBackAsItWas)
{
    ASSERT_TRUE(startSim({}));
    ASSERT_TRUE(startRelay());
    ASSERT_TRUE(relayLine(QStringLiteral("3:$ffffffc0"))) << m_relay->transcript();
    // Count to 3, checkpoint, count on to 5, restore: the digits show 3 again and counting goes on.
    // Each press is waited for, so the test follows the board rather than the load of the machine.
    const auto press = [&](const char *shown) {
        const int from = m_relay->lineCount();
        m_relay->write(QStringLiteral("0:$ffffff2f"));
        m_relay->write(QStringLiteral("0:$ffffff3f"));
        return relayLine(QLatin1String(shown), from);
    };
    ASSERT_TRUE(press("3:$fffffff9")) << m_relay->transcript();
    ASSERT_TRUE(press("3:$ffffffa4")) << m_relay->transcript();
    ASSERT_TRUE(press("3:$ffffffb0")) << m_relay->transcript();
    int from = m_sim->lineCount();
    m_sim->write(QStringLiteral("checkpoint three"));
    ASSERT_TRUE(simLine(QStringLiteral("checkpointed three"), from)) << m_sim->transcript();
    ASSERT_TRUE(press("3:$ffffff99")) << m_relay->transcript();
    ASSERT_TRUE(press("3:$ffffff92")) << m_relay->transcript();
    int relayFrom = m_relay->lineCount();
    from = m_sim->lineCount();
    m_sim->write(QStringLiteral("restore three"));
    ASSERT_TRUE(simLine(QStringLiteral("restored three"), from)) << m_sim->transcript();
    EXPECT_TRUE(relayLine(QStringLiteral("3:$ffffffb0"), relayFrom)) << m_relay->transcript();
    EXPECT_TRUE(press("3:$ffffff99")) << "4 after the restore: " << m_relay->transcript();
}

} // namespace
