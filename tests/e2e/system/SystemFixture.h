// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole board in one test: BoardSim (no firmware) as a child, the panel's form in this process
// and the real PinRelay as the form's child. Each test gets its own token folder, and this process
// works in a scratch folder so that PinRelay's broker log lands there.

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "panel/KVRARM1.h"
#include "panel/LogMemo.h"
#include "panel/LumDigits.h"
#include "panel/SpeedButton.h"
#include "panel/StatusMark.h"
#include "tests/e2e/common/E2eSupport.h"

class BoardSystemTest : public ::testing::Test {
protected:
    static constexpr quint32 PORT0_INITIAL = 0xFFFFFF3F;
    static constexpr quint32 PORT0_TWO_PRESSED = 0xFFFFFF1F; // bit 5 low: switch "2" is active low
    static constexpr quint32 PORT0_ONE_PRESSED = 0xFFFFFF2F; // bit 4 low
    static constexpr quint32 PORT4_DIP1_ON = 0xFFFFFF7F;     // CheckBox1 is bit 7, active low

    void SetUp() override
    {
        ASSERT_TRUE(scratch.valid());
        tokens = scratch.folder(QStringLiteral("tokens"));
        previousFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(scratch.folder(QStringLiteral("panel"))));
        qputenv("VELMORA_SIMTOKEN_DIR", tokens.toLocal8Bit());
        qputenv("BOARDPANEL_RELAY", PINRELAY_PATH);
    }

    void TearDown() override
    {
        form.reset(); // stops PinRelay
        sim.reset();
        QDir::setCurrent(previousFolder);
        qunsetenv("VELMORA_SIMTOKEN_DIR");
        qunsetenv("BOARDPANEL_RELAY");
        qunsetenv("VELMORA_SIM_PID");
    }

    ::testing::AssertionResult startSimulation()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), tokens);
        sim = std::make_unique<e2e::ChildProgram>(QStringLiteral(BOARDSIM_PATH),
                                                  QStringList{QStringLiteral("--firmware"), QStringLiteral("none")},
                                                  scratch.folder(QStringLiteral("sim")), environment);
        if (e2e::waitUntil([&] { return !sim->linesSince(0, QStringLiteral("ready ")).isEmpty(); }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "BoardSim did not get ready:\n" << sim->transcript();
    }

    ::testing::AssertionResult openPanel()
    {
        form = std::make_unique<TForm1>();
        form->show();
        if (!QTest::qWaitForWindowExposed(form.get(), e2e::DEADLINE_MS))
            return ::testing::AssertionFailure() << "the panel's window was never exposed";
        return ::testing::AssertionSuccess();
    }

    // The bridge has created its five output mailboxes in the simulation since trace line `from`:
    // from then on outputs reach the panel.
    ::testing::AssertionResult outputMailBoxesCreated(int from = 0)
    {
        const auto allCreated = [&] {
            for (int port = 0; port < 5; ++port)
                if (sim->linesSince(from, QStringLiteral("created HARDWARE.FGPIO_%1.DigitalOut ").arg(port)).isEmpty())
                    return false;
            return true;
        };
        if (e2e::waitUntil(allCreated))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the bridge did not create its output mailboxes; BoardSim said:\n"
                                             << sim->transcript() << "\npanel log:\n"
                                             << form->LogMemo->text().toStdString();
    }

    // The value the OUTPUT boxes of a port show.
    quint32 shownOutput(int port) const
    {
        quint32 value = 0;
        for (int k = 1; k <= 32; ++k)
            if (form->outputBox(port, k)->isChecked())
                value |= 1u << (32 - k);
        return value;
    }

    // `out PORT VALUE` on the console, then wait until the port's OUTPUT boxes show it; the digits
    // and the LED are set before the boxes from the same line.
    ::testing::AssertionResult output(int port, quint32 value)
    {
        sim->write(QStringLiteral("out %1 0x%2").arg(port).arg(value, 8, 16, QLatin1Char('0')));
        if (e2e::waitUntil([&] { return shownOutput(port) == value; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "port " << port << " shows 0x" << std::hex << shownOutput(port)
                                             << ", not 0x" << value << "; BoardSim said:\n"
                                             << sim->transcript();
    }

    static void press(TSpeedButton* button) { QTest::mousePress(button, Qt::LeftButton); }
    static void release(TSpeedButton* button) { QTest::mouseRelease(button, Qt::LeftButton); }

    // The trace line of BoardSim for a port message posted by a client.
    static QString posted(const char* mailbox, quint32 value)
    {
        return QStringLiteral("posted %1 u32:4 u32:%2").arg(QLatin1String(mailbox)).arg(value);
    }

    // Waits for `expected.size()` posts since trace line `from` and returns all posts seen by then.
    QStringList postsSince(int from, const QStringList& expected)
    {
        const QString prefix = QStringLiteral("posted ");
        e2e::waitUntil([&] { return sim->linesSince(from, prefix).size() >= expected.size(); });
        return sim->linesSince(from, prefix);
    }

    // Presses and releases switch "2": both port 0 values reach both port 0 mailboxes, in order.
    ::testing::AssertionResult tapSwitchTwo()
    {
        const int mark = sim->lineCount();
        press(form->SpeedButton3);
        release(form->SpeedButton3);
        const QStringList expected{posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_TWO_PRESSED),
                                   posted("HARDWARE.GPIO.DigitalIn", PORT0_TWO_PRESSED),
                                   posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_INITIAL),
                                   posted("HARDWARE.GPIO.DigitalIn", PORT0_INITIAL)};
        // The level the bridge gives a new, restored or restarted simulation for port 0 may still
        // be on its way when the switch is pressed: it may come first, the same level to both
        // mailboxes.
        const auto tapped = [&] {
            const QStringList seen = sim->linesSince(mark, QStringLiteral("posted "));
            if (seen.size() < expected.size() || seen.mid(seen.size() - expected.size()) != expected)
                return false;
            for (qsizetype i = 0; i < seen.size() - expected.size(); ++i)
                if (seen[i] != posted("HARDWARE.FGPIO_0.DigitalIn", PORT0_INITIAL) &&
                    seen[i] != posted("HARDWARE.GPIO.DigitalIn", PORT0_INITIAL))
                    return false;
            return true;
        };
        if (e2e::waitUntil(tapped))
            return ::testing::AssertionSuccess();
        const QStringList seen = sim->linesSince(mark, QStringLiteral("posted "));
        return ::testing::AssertionFailure() << "posts seen:\n"
                                             << seen.join(QLatin1Char('\n')).toStdString() << "\nBoardSim said:\n"
                                             << sim->transcript();
    }

    e2e::ScratchFolder scratch;
    QString tokens;
    QString previousFolder;
    std::unique_ptr<e2e::ChildProgram> sim;
    std::unique_ptr<TForm1> form;
};
