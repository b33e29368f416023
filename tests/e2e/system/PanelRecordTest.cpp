// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario recording on the panel, end to end: BoardSim with its demo firmware, the real PinRelay,
// the panel's form (offscreen) driven through a sequence, then the recorded file run by boardctl
// against a fresh simulation of its own. And `BoardPanel --record` as a program.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <regex>

#include "panel/KVRARM1.h"
#include "panel/LogMemo.h"
#include "panel/SpeedButton.h"
#include "tests/e2e/common/E2eSupport.h"

namespace {

// Each action is given this long to settle (the recorder wants 500 ms of stillness within 2 s).
constexpr int SETTLE_MS = 3000;
// boardctl run of a recording: a fresh simulation and every step of the recorded pace.
constexpr int REPLAY_DEADLINE_MS = 150000;

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Lets the event loop run (the bridge's lines reach the form) for this long.
void spin(int ms)
{
    e2e::waitUntil([] { return false; }, ms);
}

class PanelRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.valid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), scratch.folder(QStringLiteral("tokens")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("BOARDPANEL_RELAY"), QStringLiteral(PINRELAY_PATH));
        environment.remove(QStringLiteral("VELMORA_SIM_PID"));
        // The demo firmware: a blinking LED and a counter that the tact switches drive.
        sim = std::make_unique<e2e::ChildProgram>(QStringLiteral(BOARDSIM_PATH), QStringList{},
                                                  scratch.folder(QStringLiteral("sim")), environment);
        ASSERT_TRUE(e2e::waitUntil([&] { return !sim->linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
            << sim->transcript();
    }

    void TearDown() override
    {
        qunsetenv("VELMORA_SIMTOKEN_DIR");
        qunsetenv("BOARDPANEL_RELAY");
        if (!previousFolder.isEmpty())
            QDir::setCurrent(previousFolder);
    }

    // The panel's form in this process talks to this test's simulation; the bridge's broker log
    // lands in a scratch folder.
    void useTheSimulation()
    {
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(scratch.folder(QStringLiteral("panel"))));
        qputenv("VELMORA_SIMTOKEN_DIR", environment.value(QStringLiteral("VELMORA_SIMTOKEN_DIR")).toLocal8Bit());
        qputenv("BOARDPANEL_RELAY", PINRELAY_PATH);
    }

    // `boardctl run --start-sim FILE` passes.
    ::testing::AssertionResult replays(const QString& file)
    {
        e2e::ChildProgram run(QStringLiteral(BOARDCTL_PATH), {QStringLiteral("run"), QStringLiteral("--start-sim"), file},
                              scratch.folder(QStringLiteral("replay")), environment);
        if (!run.waitForExit(REPLAY_DEADLINE_MS))
            return ::testing::AssertionFailure() << "boardctl run did not end:\n" << run.transcript();
        if (run.process().exitCode() != 0 || !run.lines().contains(QStringLiteral("1 passed, 0 failed")))
            return ::testing::AssertionFailure() << "boardctl run failed:\n" << run.transcript();
        return ::testing::AssertionSuccess();
    }

    e2e::ScratchFolder scratch;
    QProcessEnvironment environment;
    std::unique_ptr<e2e::ChildProgram> sim;
    QString previousFolder;
};

// The button captioned "n".
TSpeedButton* tactButton(TForm1& form, int n)
{
    for (TSpeedButton* button : {form.SpeedButton1, form.SpeedButton2, form.SpeedButton3, form.SpeedButton4})
        if (button->text() == QString::number(n))
            return button;
    return nullptr;
}

TEST_F(PanelRecordTest, WhatIsDoneOnThePanelReplaysWithTheStepsMadeElsewhere)
{
    ASSERT_NO_FATAL_FAILURE(useTheSimulation());
    const QString recording = QDir(scratch.path()).filePath(QStringLiteral("recorded.yaml"));
    {
        TForm1 form;
        form.setScenarioFileChooser([&] { return recording; });
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, e2e::DEADLINE_MS));
        ASSERT_TRUE(e2e::waitUntil([&] {
            return !sim->linesSince(0, QStringLiteral("created HARDWARE.FGPIO_4.DigitalOut ")).isEmpty();
        })) << sim->transcript();
        ASSERT_TRUE(e2e::waitUntil([&] { return form.connection().connected(); }));
        spin(SETTLE_MS);

        form.ScenarioStart->trigger();
        ASSERT_TRUE(form.recording());
        // Reset the counter, count one up, DIP 1 on: each action given time to settle.
        for (int n : {3, 1}) {
            TSpeedButton* button = tactButton(form, n);
            ASSERT_NE(button, nullptr) << n;
            QTest::mousePress(button, Qt::LeftButton);
            spin(100);
            QTest::mouseRelease(button, Qt::LeftButton);
            spin(SETTLE_MS);
        }
        form.DipBoxes[0]->click();
        spin(SETTLE_MS);
        // A checkpoint, then DIP 1 off again, then a restore of the checkpoint, made by another
        // client of the simulation (its console): the bridge reports each, and the panel logs it.
        const struct {
            const char* command;
            const char* traced;
            const char* reported;
        } steps[] = {
            {"checkpoint with-dip", "checkpointed with-dip", "Checkpoint made: with-dip"},
            {nullptr, nullptr, nullptr},
            {"restore with-dip", "restored with-dip", "Checkpoint restored: with-dip"},
        };
        for (const auto& step : steps) {
            if (!step.command) {
                form.DipBoxes[0]->click();
            } else {
                const int mark = sim->lineCount();
                sim->write(QString::fromLatin1(step.command));
                ASSERT_TRUE(e2e::waitUntil([&] { return !sim->linesSince(mark, QString::fromLatin1(step.traced)).isEmpty(); }))
                    << sim->transcript();
                ASSERT_TRUE(e2e::waitUntil([&] { return form.LogMemo->text().contains(QString::fromLatin1(step.reported)); }))
                    << form.LogMemo->text().toStdString();
            }
            spin(SETTLE_MS);
        }
        form.ScenarioStop->trigger();
        ASSERT_FALSE(form.recording());
        form.close();
    }

    const std::string yaml = readText(recording).toStdString();
    EXPECT_NE(yaml.find("name: \"recorded\"\n"), std::string::npos) << yaml;
    // The press's hold is what the bridge's echoes showed; the panel held it 100 ms.
    const std::string sequence = "  - press: \\{switch: 3, hold: [0-9]+ms\\}\n  - wait-digits: \"00\"\n(#.*\n|  #.*\n)*"
                                 "  - press: \\{switch: 1, hold: [0-9]+ms\\}\n  - wait-digits: \"01\"\n(  #.*\n)*"
                                 "  - dip: \\[1\\]\n  - wait-digits: \"8\\.0\\.\"\n(  #.*\n)*"
                                 "  - checkpoint: \"with-dip\"\n(  .*\n)*"
                                 "  - dip: \\[\\]\n  - wait-digits: \"01\"\n(  #.*\n)*"
                                 "  - restore: \"with-dip\"\n";
    EXPECT_TRUE(std::regex_search(yaml, std::regex(sequence))) << yaml;
    // The blinking LED is left out, with a comment saying so.
    EXPECT_NE(yaml.find("# the LED did not stand still"), std::string::npos) << yaml;
    EXPECT_EQ(yaml.find("wait-led"), std::string::npos) << yaml;

    EXPECT_TRUE(replays(recording)) << yaml;
}

// `BoardPanel --record FILE` records from the start; a recording of nothing is still a valid
// scenario, written when the panel is closed by a signal; a file that cannot be written ends the
// panel at once with the reason.
TEST_F(PanelRecordTest, TheProgramRecordsFromTheStartAndANothingReplays)
{
    const QString recording = QDir(scratch.path()).filePath(QStringLiteral("nothing.yaml"));
    e2e::ChildProgram panel(QStringLiteral(BOARDPANEL_PATH), {QStringLiteral("--record"), recording},
                            scratch.folder(QStringLiteral("panel")), environment);
    e2e::StrayGuard relay;
    ASSERT_TRUE(e2e::waitForBridgeOf(panel.pid(), relay)) << "BoardPanel did not start PinRelay";
    ASSERT_TRUE(e2e::waitUntil([&] {
        return !sim->linesSince(0, QStringLiteral("created HARDWARE.FGPIO_4.DigitalOut ")).isEmpty();
    })) << sim->transcript();
    // Written as the panel starts, which runs beside its bridge: on a loaded machine the bridge may
    // be connected first.
    EXPECT_TRUE(e2e::waitUntil([&] { return readText(recording).contains(QStringLiteral("steps:\n")); }))
        << "written at the start";
    ASSERT_EQ(::kill(static_cast<pid_t>(panel.pid()), SIGTERM), 0);
    ASSERT_TRUE(panel.waitForExit()) << "BoardPanel still runs";
    EXPECT_EQ(panel.process().exitCode(), 0) << panel.transcript();
    const QString yaml = readText(recording);
    EXPECT_TRUE(yaml.contains(QStringLiteral("name: \"nothing\"\n"))) << yaml.toStdString();
    EXPECT_TRUE(yaml.endsWith(QStringLiteral("steps:\n  - dip: []   # the switches as the recording found them\n")))
        << yaml.toStdString();
    EXPECT_TRUE(replays(recording)) << yaml.toStdString();

    e2e::ChildProgram refused(QStringLiteral(BOARDPANEL_PATH),
                              {QStringLiteral("--record"), QStringLiteral("/nonexistent-folder/x.yaml")},
                              scratch.folder(QStringLiteral("panel")), environment);
    ASSERT_TRUE(refused.waitForExit()) << refused.transcript();
    EXPECT_EQ(refused.process().exitCode(), 1) << refused.transcript();
    EXPECT_TRUE(refused.transcript().find("BoardPanel: cannot record the scenario: /nonexistent-folder/x.yaml")
                != std::string::npos)
        << refused.transcript();
}

} // namespace
