// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's connection state, fed by a scripted fake bridge: the caption's suffix, the status
// mark and its tooltip, the dimmed digits and LED; then the choice of simulation, which restarts
// the bridge, and the trace recording from the menu.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

#include "PanelTestSupport.h"
#include "picture/BoardPicture.h"
#include "panel/LogMemo.h"
#include "panel/LumDigits.h"
#include "panel/SpeedButton.h"
#include "panel/StatusMark.h"

namespace {

using Kind = ConnectionState::Kind;

QString captionWith(const QString& suffix)
{
    return TForm1::CAPTION + QStringLiteral(" - ") + suffix;
}

// Judges by one pixel of the LED picture: the undimmed one is exactly (128, 255, 0) at (3, 2), and
// any other colour there counts as dimmed. A change to the LED's picture must keep that pixel or
// adapt this check.
bool ledDimmed(const TForm1& form)
{
    return form.LED_On_Image->pixmap().toImage().pixel(3, 2) != qRgb(128, 255, 0);
}

// Everything that shows the state agrees with `suffix` and `kind`.
::testing::AssertionResult shows(const TForm1& form, const QString& suffix, Kind kind)
{
    const QString caption = captionWith(suffix);
    // Connected is the only live kind; for every other one the digits and the LED are expected to
    // be dimmed.
    const bool live = kind == Kind::Connected;
    // All signs are tested together in one condition, because the bridge's output arrives while
    // events are processed. Waiting for the caption alone could look at the other widgets too
    // early.
    const auto all = [&] {
        return form.windowTitle() == caption && form.StatusMark->toolTip() == suffix
               && form.StatusMark->color() == TStatusMark::colorOf(kind) && form.LumDigits1->dimmed() == !live
               && form.LumDigits2->dimmed() == !live && ledDimmed(form) == !live;
    };
    if (waitUntil(all, 10000))
        return ::testing::AssertionSuccess();
    // Prints the state as it is after the wait, with the log, which tells whether the bridge's
    // lines arrived at all.
    return ::testing::AssertionFailure() << "caption \"" << form.windowTitle().toStdString() << "\", expected \""
                                         << caption.toStdString() << "\"; tooltip \""
                                         << form.StatusMark->toolTip().toStdString() << "\"; digits dimmed "
                                         << form.LumDigits1->dimmed() << "; LED dimmed " << ledDimmed(form)
                                         << "\nlog:\n" << form.LogMemo->text().toStdString();
}

// Lets the fake bridge go on past its next "await": any line it reads will do.
void goAhead(TForm1& form)
{
    // One call releases one "await", so a script needs as many calls as it has such steps.
    TForm1Probe::sendPortInputs(form, form.FGPIO1GrpBox);
}

} // namespace

// Walks one form through waiting, connected, lost, connected again and displaced by another
// bridge. Each "await" in the script holds the bridge in one state until that state has been
// checked, and the four goAhead calls match the four awaits.
TEST(FormConnection, CaptionMarkAndDimmingFollowTheBridge)
{
    FakeRelayEnvironment env("script");
    env.writeScript({
        "partial Waiting for simulation to get ready.",
        "partial ..",
        "await",
        "err ",
        "err Connected to simulation (PID 4242, host lab7).",
        "out 2:$ffffffc0",
        "await",
        "err Simulation lost; waiting for a new one.",
        "partial Waiting for simulation to get ready.",
        "await",
        "err ",
        "err Connected to simulation (PID 5151, host lab7).",
        "await",
        "err ERROR: another PinRelay (PID 77) is connected to this simulation.",
        "exit 3",
    });
    TForm1 form;
    form.show();
    ASSERT_TRUE(shows(form, QStringLiteral("waiting for a simulation"), Kind::Waiting));
    // The mark lies on the board picture and moves nothing.
    EXPECT_EQ(form.StatusMark->parentWidget(), &form);
    EXPECT_TRUE(form.Image1->geometry().contains(form.StatusMark->geometry()));
    // The picture must still fill its full 289 by 225 area from the corner, which shows that the
    // mark is laid over it and not given room beside it.
    EXPECT_EQ(form.Image1->geometry(), QRect(0, 0, 289, 225));
    EXPECT_TRUE(form.StatusMark->isVisible());

    goAhead(form);
    ASSERT_TRUE(shows(form, QStringLiteral("connected to simulation PID 4242"), Kind::Connected));
    // The script sent $ffffffc0, and the digits hold the inverse of its low byte: $C0 becomes $3F.
    // This needs a wait of its own, since the line follows the connection message and shows() does
    // not look at values.
    EXPECT_TRUE(waitUntil([&] { return form.LumDigits1->Value() == 0x3F; }));
    // The live picture is the undimmed one.
    EXPECT_EQ(form.LumDigits1->picture(), drawLumDigits(LumDigitsLook{49, 1, clRed, clGreen, clBlack, clNavy, true}, 0x3F));

    goAhead(form);
    ASSERT_TRUE(shows(form, QStringLiteral("simulation lost, waiting for a new one"), Kind::Lost));
    // The digits keep their value; only the drawing fades.
    EXPECT_EQ(form.LumDigits1->Value(), 0x3F);
    // Compares with the same drawing passed through dimmed(), so the value and the look are
    // checked at once.
    EXPECT_EQ(form.LumDigits1->picture(),
              BoardPicture::dimmed(drawLumDigits(LumDigitsLook{49, 1, clRed, clGreen, clBlack, clNavy, true}, 0x3F)));

    goAhead(form);
    // The PID differs from the first one, so a caption left over from the earlier connection
    // cannot pass.
    ASSERT_TRUE(shows(form, QStringLiteral("connected to simulation PID 5151"), Kind::Connected));

    goAhead(form);
    // The state comes from the error line, which carries the PID; the exit code alone could not
    // supply the 77.
    ASSERT_TRUE(shows(form, QStringLiteral("another PinRelay (PID 77) serves this simulation"), Kind::AnotherBridge));
    // Its exit code 3 that follows keeps the state.
    ASSERT_TRUE(waitUntil([&] { return !form.bridgeRunner()->isRunning() && form.connection().exitCode() == 3; }));
    // Checked again after the exit, because handling the exit code could replace the state or drop
    // the PID from the text.
    EXPECT_TRUE(shows(form, QStringLiteral("another PinRelay (PID 77) serves this simulation"), Kind::AnotherBridge));
    form.close();
}

TEST(FormConnection, HowTheBridgeEnded)
{
    // One way for the bridge to end: the steps of the fake bridge, then the caption suffix and the
    // kind the form must settle on.
    struct Case {
        const char* name;
        QStringList script;
        QString suffix;
        Kind kind;
    };
    // The cases fix which line is quoted as the reason. In the first, neither the earlier
    // complaint about an input line nor the later warning is taken, but the error between them.
    // The second accepts the spelling "FATAL ERRO:" as it stands. With exit code 0, or after a
    // signal, no line is quoted. Exit code 3 without a message still means another bridge, only
    // without its PID.
    const Case cases[] = {
        {"name service missing",
         {"err ERROR: ignored input line \"x\"",
          "err ERROR: the name service of the simulation (pid 12) cannot be reached.", "err Warning: Middleware not shut down!",
          "exit 2"},
         "PinRelay ended with exit code 2: ERROR: the name service of the simulation (pid 12) cannot be reached.",
         Kind::Ended},
        {"mailbox failure",
         {"err Connected to simulation (PID 9, host h).", "err ", "err FATAL ERRO: could not create HARDWARE.GPIO.DigitalIn mailbox.",
          "exit 255"},
         "PinRelay ended with exit code 255: FATAL ERRO: could not create HARDWARE.GPIO.DigitalIn mailbox.", Kind::Ended},
        {"terminator", {"err Connected to simulation (PID 9, host h).", "out IN:0:$9999", "exit 0"},
         "PinRelay ended with exit code 0", Kind::Ended},
        {"killed", {"err Connected to simulation (PID 9, host h).", "crash"}, "PinRelay ended by a signal", Kind::Ended},
        {"another bridge, told by the exit code only", {"exit 3"}, "another PinRelay serves this simulation",
         Kind::AnotherBridge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRelayEnvironment env("script");
        // Written before the form exists, because the form starts the bridge without even being
        // shown.
        env.writeScript(c.script);
        TForm1 form;
        form.show();
        // A failure is noted but does not end the loop, so the remaining cases still run; the
        // trace above names the one that failed.
        EXPECT_TRUE(shows(form, c.suffix, c.kind));
        form.close();
    }
}

TEST(FormConnection, MissingBridgeProgram)
{
    // Must be set before the form is made, as that is when the program is looked for. It is
    // removed at the end so that later tests do not inherit the bad path.
    qputenv("BOARDPANEL_RELAY", "/nonexistent/PinRelay");
    TForm1 form;
    form.show();
    EXPECT_TRUE(shows(form, QStringLiteral("PinRelay not found"), Kind::NotFound));
    // shows() compares the mark with colorOf(), the form's own source, so the actual red is pinned
    // here in numbers.
    EXPECT_EQ(form.StatusMark->color(), QColor(230, 30, 30));
    form.close();
    qunsetenv("BOARDPANEL_RELAY");
}

TEST(FormConnection, BridgeIsAskedToReportItsConnection)
{
    FakeRelayEnvironment env("script");
    // The "env" step makes the fake bridge print the named variable as NAME=value, which shows
    // what the form put into its environment.
    env.writeScript({"env PINRELAY_REPORT_CONNECTION"});
    TForm1 form;
    EXPECT_TRUE(waitUntil([&] {
        return form.LogMemo->lineCount() > 0 && form.LogMemo->line(0) == QStringLiteral("PINRELAY_REPORT_CONNECTION=1");
    }));
    form.close();
}

namespace {

// The PID and host appear both in the file name and in the text: host lab7 and PID 4242 give
// simtoken.sim.lab7.4242. The file is closed on return, so a menu filled afterwards reads it
// whole. A failed open ends only this helper, not the calling test.
void writeToken(const QString& folder, qint64 pid, const QString& host)
{
    QFile file(QDir(folder).filePath(QStringLiteral("simtoken.sim.%1.%2").arg(host).arg(pid)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("description = Stratavis simulator\nhost = %1\nmajorVersion = 1\nminorVersion = 0\n"
                              "path = /x/BoardSim\npid = %2\nregistrySIOR = IOR:00\nstartTime = Tue Dec 15 06:00:00 "
                              "2026\nstarterKey = \nuser = me\n")
                   .arg(host)
                   .arg(pid)
                   .toUtf8());
}

// Gives the texts in menu order. Checked entries are appended to the caller's list, which is not
// emptied here, so it must be cleared before it is used again.
QStringList entries(QMenu* menu, QStringList* checked = nullptr)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts.append(action->text());
        if (checked && action->isChecked())
            checked->append(action->text());
    }
    return texts;
}

} // namespace

TEST(FormChooser, ListsTheAnnouncedSimulationsAndRestartsTheBridgeForTheChosenOne)
{
    FakeRelayEnvironment env("script");
    QTemporaryDir tokens;
    ASSERT_TRUE(tokens.isValid());
    qputenv("VELMORA_SIMTOKEN_DIR", tokens.path().toLocal8Bit());
    // A PID inherited from the surrounding environment would count as a choice made beforehand;
    // the test needs to start without one.
    qunsetenv("VELMORA_SIM_PID");
    const QString host = thisHost();
    // Two processes that surely run: this one and its parent.
    const qint64 first = ::getpid();
    const qint64 second = ::getppid();

    env.writeScript({QStringLiteral("err Connected to simulation (PID %1, host %2).").arg(first).arg(host)});
    TForm1 form;
    form.show();
    ASSERT_TRUE(shows(form, QStringLiteral("connected to simulation PID %1").arg(first), Kind::Connected));

    // With no token there is nothing to choose.
    emit form.SimulationMenu->aboutToShow();
    EXPECT_EQ(entries(form.SimulationMenu), QStringList{QStringLiteral("シミュレーションなし")});
    EXPECT_FALSE(form.SimulationMenu->actions().at(0)->isEnabled());

    // With one, the entry shows it, checked, and choosing it changes nothing.
    writeToken(tokens.path(), first, host);
    // The menu is filled when this signal fires, so it is emitted again after each change to the
    // tokens; no popup has to be opened.
    emit form.SimulationMenu->aboutToShow();
    QStringList checked;
    const QString firstEntry = QStringLiteral("PID %1 (%2)").arg(first).arg(host);
    const QString secondEntry = QStringLiteral("PID %1 (%2)").arg(second).arg(host);
    EXPECT_EQ(entries(form.SimulationMenu, &checked), QStringList{firstEntry});
    EXPECT_EQ(checked, QStringList{firstEntry});
    // The process id is kept to tell a restarted bridge from the same one still running.
    const qint64 bridge = form.bridgeRunner()->processId();
    form.SimulationMenu->actions().at(0)->trigger();
    // Leaves time for a restart that must not happen; comparing at once would prove nothing.
    spinEvents(200);
    EXPECT_EQ(form.bridgeRunner()->processId(), bridge);
    // Still 0, meaning no choice: picking the simulation already connected does not pin it.
    EXPECT_EQ(form.chosenSimulation(), 0);

    // A switch set before the choice must reach the new bridge too.
    form.DipBoxes[0]->click();
    // The first switch clears bit 7 of a word that is otherwise all ones: $FF without $80 is $7F.
    ASSERT_TRUE(waitUntil([&] { return env.recorded() == "4:$FFFFFF7F\r\n"; }));

    writeToken(tokens.path(), second, host);
    emit form.SimulationMenu->aboutToShow();
    checked.clear();
    // The menu is expected in ascending order of PID. The parent usually has the smaller one, but
    // PIDs wrap around, so the order is worked out: 500 and its parent 400 give 400, 500.
    QStringList expected{firstEntry, secondEntry};
    if (second < first)
        std::swap(expected[0], expected[1]);
    EXPECT_EQ(entries(form.SimulationMenu, &checked), expected);
    EXPECT_EQ(checked, QStringList{firstEntry});

    // Must be written before the entry is triggered, since the new bridge reads the script when it
    // starts.
    env.writeScript({"env VELMORA_SIM_PID", QStringLiteral("err Connected to simulation (PID %1, host %2).").arg(second).arg(host)});
    for (QAction* action : form.SimulationMenu->actions())
        if (action->text() == secondEntry)
            action->trigger();
    // The choice is recorded within the trigger itself, so no wait is needed, unlike for the new
    // connection below.
    EXPECT_EQ(form.chosenSimulation(), second);
    ASSERT_TRUE(shows(form, QStringLiteral("connected to simulation PID %1").arg(second), Kind::Connected));
    EXPECT_NE(form.bridgeRunner()->processId(), bridge);
    // The whole log is searched because the old bridge's lines may stand before the new one's.
    EXPECT_TRUE(waitUntil([&] {
        for (int i = 0; i < form.LogMemo->lineCount(); ++i)
            if (form.LogMemo->line(i) == QStringLiteral("VELMORA_SIM_PID=%1").arg(second))
                return true;
        return false;
    })) << form.LogMemo->text().toStdString();
    // The record runs on across both bridges: the first line is the click, the second is the same
    // switch state sent to the new bridge without another click.
    EXPECT_TRUE(waitUntil([&] { return env.recorded() == "4:$FFFFFF7F\r\n4:$FFFFFF7F\r\n"; })) << env.recorded().constData();

    emit form.SimulationMenu->aboutToShow();
    checked.clear();
    entries(form.SimulationMenu, &checked);
    EXPECT_EQ(checked, QStringList{secondEntry});
    form.close();
    // The token folder is temporary, so later tests must not be pointed at it.
    qunsetenv("VELMORA_SIMTOKEN_DIR");
}
