// SPDX-License-Identifier: GPL-3.0-or-later
// The whole board: port outputs set on BoardSim's console reach the panel's indicators through
// PinRelay, the panel's switches reach BoardSim's input mailboxes, and the chain survives
// checkpoints, restores, restarts and a simulation that dies.
#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>

#include <cerrno>
#include <csignal>

#include "SystemFixture.h"

TEST_F(BoardSystemTest, OutputsDriveDigitsLedAndOutputBoxes)
{
    ASSERT_TRUE(startSimulation());
    ASSERT_TRUE(openPanel());
    ASSERT_TRUE(outputMailBoxesCreated());
    // The board gives each new output mailbox its current level: every pin high, so the LED and
    // every segment are dark.
    ASSERT_TRUE(e2e::waitUntil([&] {
        for (int port = 0; port < 5; ++port)
            if (shownOutput(port) != 0xFFFFFFFF)
                return false;
        return true;
    })) << sim->transcript();

    struct Step {
        int port;
        quint32 value;
        int leftDigit;
        int rightDigit;
        bool ledShown;
    };
    // Each step's expectations cover every indicator, so a line for one port that disturbs
    // another port's indicator shows up.
    const Step steps[] = {
        {2, 0xFFFFFFC0, 0x3F, 0x00, false}, // figure 0 on the left; the others keep the board's level
        {1, 0xFFFFFFFF, 0x3F, 0x00, false}, // bit 18 set: LED dark
        {3, 0x000000F9, 0x3F, 0x06, false}, // figure 1 on the right; bits above 7 don't matter
        {0, 0xFFFBFFFF, 0x3F, 0x06, false}, // bit 18 of another port leaves the LED alone
        {1, 0xFFFBFFFF, 0x3F, 0x06, true},  // bit 18 clear: LED lit
        {2, 0x12345680, 0x7F, 0x06, true},  // figure 8 without the point
    };
    quint32 last[5] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "out " << step.port << " 0x" << std::hex << step.value);
        ASSERT_TRUE(output(step.port, step.value));
        last[step.port] = step.value;
        EXPECT_EQ(form->LumDigits1->Value(), step.leftDigit);
        EXPECT_EQ(form->LumDigits2->Value(), step.rightDigit);
        EXPECT_EQ(!form->LED_On_Image->isHidden(), step.ledShown);
        for (int port = 0; port < 5; ++port)
            EXPECT_EQ(shownOutput(port), last[port]) << "port " << port;
    }
}

TEST_F(BoardSystemTest, CaptionNamesTheSimulationOnceConnected)
{
    ASSERT_TRUE(openPanel());
    // No simulation yet: the bridge waits, and the picture is drawn dimmed.
    ASSERT_TRUE(e2e::waitUntil([&] { return form->windowTitle().endsWith(QStringLiteral(" - waiting for a simulation")); }))
        << form->windowTitle().toStdString();
    EXPECT_TRUE(form->LumDigits1->dimmed());

    ASSERT_TRUE(startSimulation());
    const QString connected = QStringLiteral(" - connected to simulation PID %1").arg(sim->pid());
    EXPECT_TRUE(e2e::waitUntil([&] { return form->windowTitle().endsWith(connected); }))
        << form->windowTitle().toStdString() << "\n" << form->LogMemo->text().toStdString();
    EXPECT_EQ(form->StatusMark->toolTip(), connected.mid(3));
    EXPECT_FALSE(form->LumDigits1->dimmed());
    ASSERT_TRUE(outputMailBoxesCreated());
    ASSERT_TRUE(output(2, 0xFFFFFFC0));
}

TEST_F(BoardSystemTest, SwitchesPostPortValuesIntoInputMailBoxes)
{
    ASSERT_TRUE(startSimulation());
    ASSERT_TRUE(openPanel());
    ASSERT_TRUE(outputMailBoxesCreated());
    const int mark = sim->lineCount();

    press(form->SpeedButton3); // "2"
    release(form->SpeedButton3);
    QTest::mouseClick(form->DipBoxes[0], Qt::LeftButton);
    ASSERT_TRUE(form->DipBoxes[0]->isChecked()) << "the click missed the DIP box";
    // Port 0 again last: a stray post for port 4 would have to show up before it.
    press(form->SpeedButton4); // "1"

    const QStringList expected{
        posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_TWO_PRESSED), posted("HARDWARE.GPIO.DigitalIn", PORT0_TWO_PRESSED),
        posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_INITIAL),     posted("HARDWARE.GPIO.DigitalIn", PORT0_INITIAL),
        posted("HARDWARE.FGPIO_4.DigitalIn", PORT4_DIP1_ON),     posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_ONE_PRESSED),
        posted("HARDWARE.GPIO.DigitalIn", PORT0_ONE_PRESSED),
    };
    EXPECT_EQ(postsSince(mark, expected), expected) << sim->transcript();

    // The simulation's ports hold what the panel sent last.
    const int portsMark = sim->lineCount();
    sim->write(QStringLiteral("ports"));
    ASSERT_TRUE(e2e::waitUntil([&] { return !sim->linesSince(portsMark, QStringLiteral("port gpio ")).isEmpty(); }));
    for (const char* prefix : {"port 0 in 0xffffff2f ", "port 4 in 0xffffff7f ", "port gpio in 0xffffff2f"})
        EXPECT_EQ(sim->linesSince(portsMark, QLatin1String(prefix)).size(), 1) << prefix << "\n" << sim->transcript();
}

TEST_F(BoardSystemTest, OutputsAndInputsFlowAfterCheckpointRestoreAndRestart)
{
    ASSERT_TRUE(startSimulation());
    ASSERT_TRUE(openPanel());
    ASSERT_TRUE(outputMailBoxesCreated());
    // The first flow waits until the bridge is in its line loop: until a switch reaches the
    // simulation it may still be opening its input mailboxes, which a checkpoint suspends.
    ASSERT_TRUE(tapSwitchTwo());

    struct Step {
        const char* command;
        const char* done; // BoardSim's trace line when the flow has ended
        int figure;       // segment mask shown on the left digit afterwards
    };
    const Step steps[] = {
        {"checkpoint first", "checkpointed first", 0x06},
        {"restore first", "restored first", 0x5B},
        {"restart", "restarted", 0x4F},
        {"restore first", "restored first", 0x66}, // a restore after a restart finds the checkpoint still there
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        const int mark = sim->lineCount();
        sim->write(QString::fromLatin1(step.command));
        ASSERT_TRUE(sim->waitForLine(QString::fromLatin1(step.done), mark)) << sim->transcript();
        // The bridge withdraws its output mailboxes for the flow and sets them up again.
        ASSERT_TRUE(outputMailBoxesCreated(mark));

        ASSERT_TRUE(output(2, 0xFFFFFF00 | (~quint32(step.figure) & 0xFF)));
        EXPECT_EQ(form->LumDigits1->Value(), step.figure);

        EXPECT_TRUE(tapSwitchTwo());
    }
}

// The panel hands its environment on to PinRelay, so VELMORA_SIM_PID chooses the simulation for
// it too: here the older of two, which PinRelay would not take by itself.
TEST_F(BoardSystemTest, SimulationPidInThePanelsEnvironmentChoosesTheSimulation)
{
    ASSERT_TRUE(startSimulation());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), tokens);
    environment.insert(QStringLiteral("TMPDIR"), scratch.folder(QStringLiteral("newer")));
    e2e::ChildProgram newer(QStringLiteral(BOARDSIM_PATH), {QStringLiteral("--firmware"), QStringLiteral("none")},
                            scratch.folder(QStringLiteral("newer")), environment);
    ASSERT_TRUE(e2e::waitUntil([&] { return !newer.linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
        << newer.transcript();
    qputenv("VELMORA_SIM_PID", QByteArray::number(sim->pid()));
    ASSERT_TRUE(openPanel());
    ASSERT_TRUE(outputMailBoxesCreated());
    ASSERT_TRUE(tapSwitchTwo());

    const int mark = newer.lineCount();
    newer.write(QStringLiteral("ports"));
    ASSERT_TRUE(e2e::waitUntil([&] { return !newer.linesSince(mark, QStringLiteral("port gpio ")).isEmpty(); }));
    EXPECT_TRUE(newer.linesSince(0, QStringLiteral("created ")).isEmpty()) << newer.transcript();
    EXPECT_TRUE(newer.linesSince(0, QStringLiteral("posted ")).isEmpty()) << newer.transcript();
    newer.write(QStringLiteral("quit"));
    EXPECT_TRUE(newer.process().waitForFinished(e2e::DEADLINE_MS));
}

TEST_F(BoardSystemTest, PanelStaysResponsiveWhenTheSimulationIsKilled)
{
    ASSERT_TRUE(startSimulation());
    ASSERT_TRUE(openPanel());
    ASSERT_TRUE(outputMailBoxesCreated());
    ASSERT_TRUE(output(2, 0xFFFFFFC0));
    // The bridge is in its line loop once a switch reaches the simulation (until then it may
    // still be opening the input mailboxes, and a simulation gone at that point ends it).
    ASSERT_TRUE(tapSwitchTwo());

    sim->kill();
    ASSERT_FALSE(sim->running());

    // The event loop keeps turning: a timer fires promptly, now and a while later.
    for (int round = 0; round < 2; ++round) {
        bool fired = false;
        QElapsedTimer timer;
        timer.start();
        QTimer::singleShot(0, form.get(), [&] { fired = true; });
        ASSERT_TRUE(e2e::waitUntil([&] { return fired; }, 2000));
        EXPECT_LT(timer.elapsed(), 2000);
        QTest::qWait(300);
    }
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->LumDigits1->Value(), 0x3F) << "the panel keeps its last state";

    // A switch still writes its line: the bridge reads and echoes it into the log view.
    const int logMark = form->LogMemo->lineCount();
    press(form->SpeedButton4); // "1"
    const auto echoed = [&] {
        for (int i = logMark; i < form->LogMemo->lineCount(); ++i)
            if (form->LogMemo->line(i) == QStringLiteral("IN:0:$ffffff2f"))
                return true;
        return false;
    };
    EXPECT_TRUE(e2e::waitUntil(echoed)) << form->LogMemo->text().toStdString();
    EXPECT_TRUE(form->isVisible());
}

TEST_F(BoardSystemTest, ClosingThePanelEndsABridgeStillWaitingForASimulation)
{
    // No simulation: the bridge waits, printing its dots on a line that never ends, so the log
    // view has nothing to show; it is enough that it keeps running.
    ASSERT_TRUE(openPanel());
    const qint64 relay = form->bridgeRunner()->processId();
    ASSERT_GT(relay, 0);
    QTest::qWait(1000);
    ASSERT_TRUE(form->bridgeRunner()->isRunning()) << form->LogMemo->text().toStdString();
    e2e::StrayGuard guard;
    guard.pid = relay;

    form->close();
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::processGone(relay); })) << "PinRelay " << relay << " still runs";
}

TEST_F(BoardSystemTest, ChooserMovesTheBridgeToAnotherSimulation)
{
    ASSERT_TRUE(startSimulation());
    std::unique_ptr<e2e::ChildProgram> first = std::move(sim);
    ASSERT_TRUE(startSimulation()); // the most recently started: the bridge's own pick
    std::unique_ptr<e2e::ChildProgram> second = std::move(sim);
    ASSERT_TRUE(openPanel());
    const auto connectedTo = [&](qint64 pid) {
        const QString suffix = QStringLiteral(" - connected to simulation PID %1").arg(pid);
        return e2e::waitUntil([&] { return form->windowTitle().endsWith(suffix); });
    };
    ASSERT_TRUE(connectedTo(second->pid())) << form->windowTitle().toStdString() << "\n"
                                            << form->LogMemo->text().toStdString();
    sim = std::move(second);
    ASSERT_TRUE(outputMailBoxesCreated());
    // A DIP switch set now: the next simulation must read it too.
    QTest::mouseClick(form->DipBoxes[0], Qt::LeftButton);
    ASSERT_TRUE(sim->waitForLine(posted("HARDWARE.FGPIO_4.DigitalIn", PORT4_DIP1_ON))) << sim->transcript();
    second = std::move(sim);

    // The chooser lists both, the served one checked.
    emit form->SimulationMenu->aboutToShow();
    const QString host = thisHost();
    QAction* firstEntry = nullptr;
    QStringList checked;
    for (QAction* action : form->SimulationMenu->actions()) {
        if (action->text() == QStringLiteral("PID %1 (%2)").arg(first->pid()).arg(host))
            firstEntry = action;
        if (action->isChecked())
            checked.append(action->text());
    }
    ASSERT_NE(firstEntry, nullptr);
    EXPECT_EQ(form->SimulationMenu->actions().size(), 2);
    EXPECT_EQ(checked, QStringList{QStringLiteral("PID %1 (%2)").arg(second->pid()).arg(host)});

    firstEntry->trigger();
    ASSERT_TRUE(connectedTo(first->pid())) << form->windowTitle().toStdString() << "\n"
                                           << form->LogMemo->text().toStdString();
    sim = std::move(first);
    ASSERT_TRUE(outputMailBoxesCreated());
    EXPECT_TRUE(sim->waitForLine(posted("HARDWARE.FGPIO_4.DigitalIn", PORT4_DIP1_ON))) << sim->transcript();
    ASSERT_TRUE(output(3, 0xFFFFFFF9));
    EXPECT_EQ(form->LumDigits2->Value(), 0x06);
    EXPECT_TRUE(tapSwitchTwo());
    // The simulation left behind gets nothing more.
    const int mark = second->lineCount();
    press(form->SpeedButton4);
    ASSERT_TRUE(sim->waitForLine(posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_ONE_PRESSED))) << sim->transcript();
    EXPECT_TRUE(second->linesSince(mark, QStringLiteral("posted ")).isEmpty()) << second->transcript();
}

TEST_F(BoardSystemTest, CaptionGoesFromConnectedToLostToConnectedWhenTheSimulationIsReplaced)
{
    ASSERT_TRUE(startSimulation());
    ASSERT_TRUE(openPanel());
    const auto captionEndsWith = [&](const QString& suffix) {
        return e2e::waitUntil([&] { return form->windowTitle().endsWith(QStringLiteral(" - ") + suffix); });
    };
    ASSERT_TRUE(captionEndsWith(QStringLiteral("connected to simulation PID %1").arg(sim->pid())))
        << form->windowTitle().toStdString() << "\n" << form->LogMemo->text().toStdString();
    ASSERT_TRUE(outputMailBoxesCreated());
    ASSERT_TRUE(output(2, 0xFFFFFFC0));
    ASSERT_TRUE(tapSwitchTwo());

    sim->kill();
    ASSERT_TRUE(captionEndsWith(QStringLiteral("simulation lost, waiting for a new one")))
        << form->windowTitle().toStdString() << "\n" << form->LogMemo->text().toStdString();
    EXPECT_EQ(form->StatusMark->color(), TStatusMark::colorOf(ConnectionState::Kind::Lost));
    EXPECT_TRUE(form->LumDigits1->dimmed());
    EXPECT_EQ(form->LumDigits1->Value(), 0x3F) << "the panel keeps its last picture, faded";

    ASSERT_TRUE(startSimulation());
    ASSERT_TRUE(captionEndsWith(QStringLiteral("connected to simulation PID %1").arg(sim->pid())))
        << form->windowTitle().toStdString() << "\n" << form->LogMemo->text().toStdString();
    EXPECT_FALSE(form->LumDigits1->dimmed());
    ASSERT_TRUE(outputMailBoxesCreated());
    ASSERT_TRUE(output(3, 0xFFFFFFF9));
    EXPECT_EQ(form->LumDigits2->Value(), 0x06);
    EXPECT_TRUE(tapSwitchTwo());
}
