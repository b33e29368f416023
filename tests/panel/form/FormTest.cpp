// SPDX-License-Identifier: GPL-3.0-or-later
// TForm1: controls, the bridge lines against the indicators, the switches through a child that
// records its input, the views and the window sizes, and closing.
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include "PanelTestSupport.h"
#include "picture/BoardPicture.h"
#include "panel/LogMemo.h"
#include "panel/LumDigits.h"
#include "panel/SpeedButton.h"

namespace {

class FormTest : public ::testing::Test {
protected:
    FormTest()
        : env("record")
    {
        form = std::make_unique<TForm1>();
        form->show();
        waitUntil([&] { return form->bridgeRunner()->isRunning(); });
    }
    ~FormTest() override
    {
        if (form)
            form->close();
    }

    // Waits until the child has read exactly these lines (each ended by CR LF).
    ::testing::AssertionResult received(const QStringList& lines)
    {
        QByteArray expected;
        for (const QString& line : lines)
            expected += line.toLatin1() + "\r\n";
        if (waitUntil([&] { return env.recorded() == expected; }, 5000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "child read \"" << env.recorded().constData() << "\", expected \""
                                             << expected.constData() << "\"";
    }

    quint32 outputs(int port)
    {
        quint32 value = 0;
        for (int k = 1; k <= 32; ++k)
            if (form->outputBox(port, k)->isChecked())
                value |= 1u << (32 - k);
        return value;
    }

    FakeRelayEnvironment env;
    std::unique_ptr<TForm1> form;
};

// The next widget that the Tab key reaches.
QWidget* nextTabStop(QWidget* widget)
{
    for (QWidget* w = widget->nextInFocusChain(); w && w != widget; w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            return w;
    return nullptr;
}

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

TEST_F(FormTest, ControlsByName)
{
    // The caption keeps its text; the connection state follows it.
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral("Voltaic ZT-MKB-KVR ARM + ZTPLUS エミュレータ - ")))
        << form->windowTitle().toStdString();
    struct Expect {
        const char* name;
        QRect geometry;
    };
    const Expect controls[] = {
        {"Image1", {0, 0, 289, 225}},          {"LED_On_Image", {262, 17, 6, 5}},
        {"LumDigits1", {0, 224, 25, 49}},      {"LumDigits2", {24, 224, 25, 49}},
        {"LogMemo", {0, 280, 289, 89}},        {"FGPIO0GrpBox", {296, 0, 590, 65}},
        {"FGPIO1GrpBox", {296, 64, 590, 65}},  {"FGPIO2GrpBox", {296, 128, 590, 65}},
        {"FGPIO3GrpBox", {296, 192, 590, 65}}, {"FGPIO4GrpBox", {296, 256, 590, 65}},
        {"GroupBox1", {50, 224, 100, 49}},     {"SpeedButton1", {6, 16, 23, 22}},
        {"SpeedButton4", {72, 16, 23, 22}},    {"GroupBox2", {148, 224, 134, 49}},
        {"CheckBox1", {4, 16, 14, 17}},        {"CheckBox8", {116, 16, 16, 17}},
    };
    for (const Expect& c : controls) {
        auto* widget = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        EXPECT_EQ(widget->font().family(), QStringLiteral("IPAPGothic")) << c.name;
    }
    EXPECT_EQ(form->findChild<QGroupBox*>("GroupBox1")->title(), QStringLiteral("TACT Switch"));
    EXPECT_EQ(form->findChild<QGroupBox*>("GroupBox2")->title(), QStringLiteral("DIP Switch"));
    EXPECT_EQ(form->findChild<QGroupBox*>("FGPIO3GrpBox")->title(), QStringLiteral("FGPIO3"));
    EXPECT_EQ(form->findChild<TSpeedButton*>("SpeedButton1")->text(), QStringLiteral("4"));
    EXPECT_EQ(form->findChild<TSpeedButton*>("SpeedButton4")->text(), QStringLiteral("1"));
    EXPECT_EQ(form->findChild<QCheckBox*>("CheckBox7")->text(), QStringLiteral("CheckBox1"));
    EXPECT_EQ(form->findChild<QCheckBox*>("CheckBox8")->text(), QString());
    EXPECT_EQ(form->findChild<QAction*>("N1")->text(), QStringLiteral("ログ表示"));
    EXPECT_EQ(form->findChild<QAction*>("FGPIO1")->text(), QStringLiteral("FGPIOステータス"));
    EXPECT_NE(form->findChild<QMenu*>("PopupMenu1"), nullptr);
    // Labels and bevels of the port boxes.
    EXPECT_EQ(form->FGPIO4GrpBox->findChild<QLabel*>("Label10")->text(), QStringLiteral("INPUT"));
    EXPECT_EQ(form->FGPIO4GrpBox->findChild<QLabel*>("Label3")->text(), QStringLiteral("OUTPUT"));
    EXPECT_EQ(form->FGPIO1GrpBox->findChild<QWidget*>("Bevel6")->geometry(), QRect(454, 8, 7, 54));
    // The LED picture: 6 x 5 pixels of red 128, green 255, blue 0, over the board (the label shows
    // it dimmed until a simulation is connected).
    const QImage led = BoardPicture::ledOn();
    EXPECT_EQ(led.size(), QSize(6, 5));
    EXPECT_EQ(led.pixel(3, 2), qRgb(128, 255, 0));
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(286, 224));
    EXPECT_FALSE(form->windowIcon().isNull());
    // Tab orders stored with the controls, and the focus chain that follows them.
    EXPECT_EQ(form->LogMemo->property("TabOrder").toInt(), 0);
    EXPECT_EQ(form->FGPIO4GrpBox->property("TabOrder").toInt(), 4);
    EXPECT_EQ(form->FGPIO3GrpBox->property("TabOrder").toInt(), 7);
    EXPECT_EQ(form->DipBoxes[5]->property("TabOrder").toInt(), 5);
    EXPECT_EQ(nextTabStop(form->LogMemo), form->inputBox(0, 1));
    EXPECT_EQ(nextTabStop(form->inputBox(0, 1)), form->inputBox(0, 2));
    EXPECT_EQ(nextTabStop(form->inputBox(2, 32)), form->inputBox(4, 1));
    EXPECT_EQ(nextTabStop(form->inputBox(4, 32)), form->DipBoxes[0]);
    EXPECT_EQ(nextTabStop(form->DipBoxes[0]), form->DipBoxes[1]);
    EXPECT_EQ(nextTabStop(form->DipBoxes[7]), form->inputBox(3, 1));
}

TEST_F(FormTest, SeparatorsStandInTheGapsBetweenBytes)
{
    form->FGPIO1->trigger();
    const QImage box = form->FGPIO2GrpBox->grab().toImage();
    const int y = 30; // between the INPUT and OUTPUT rows, inside the bevels' height
    for (int gap : {192, 323, 454}) {
        // A lowered line at the bevel's left edge: shadow, then highlight.
        EXPECT_EQ(box.pixel(gap, y), qRgb(0xA0, 0xA0, 0xA0)) << gap;
        EXPECT_EQ(box.pixel(gap + 1, y), qRgb(0xFF, 0xFF, 0xFF)) << gap;
        // Nothing of it reaches the first box of the next byte, 3 pixels on.
        EXPECT_EQ(box.pixel(gap + 2, y), box.pixel(gap - 2, y)) << gap;
        EXPECT_NE(box.pixel(gap + 2, y), qRgb(0xA0, 0xA0, 0xA0)) << gap;
    }
    EXPECT_EQ(form->inputBox(2, 9)->x(), 195);
}

TEST_F(FormTest, StartState)
{
    EXPECT_EQ(form->outerSize(), QSize(290, 310));
    EXPECT_FALSE(form->LogMemo->isVisible());
    EXPECT_TRUE(form->LogMemo->text().isEmpty());
    EXPECT_TRUE(form->LED_On_Image->isVisible());
    EXPECT_EQ(form->LumDigits1->Value(), 255);
    EXPECT_EQ(form->LumDigits2->Value(), 255);
    EXPECT_EQ(form->LumDigits1->LedOnColor(), clRed);
    EXPECT_EQ(form->LumDigits2->BackgroundColor(), clNavy);
    EXPECT_FALSE(form->N1->isChecked());
    EXPECT_FALSE(form->FGPIO1->isChecked());
    const quint32 initial[5] = {0xFFFFFF3Fu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (int p = 0; p < 5; ++p) {
        EXPECT_EQ(TForm1Probe::readPortInputs(*form, p), initial[p]);
        EXPECT_EQ(outputs(p), 0u);
        for (int k = 1; k <= 32; ++k) {
            EXPECT_TRUE(form->inputBox(p, k)->isEnabled());
            EXPECT_FALSE(form->outputBox(p, k)->isEnabled());
            EXPECT_EQ(form->inputBox(p, k)->x(), 16 * k + 48 + 3 * ((k - 1) / 8));
            EXPECT_EQ(form->outputBox(p, k)->y(), 40);
            EXPECT_EQ(form->outputBox(p, k)->width(), 16);
        }
    }
    EXPECT_EQ(form->inputBox(0, 9)->x(), 195);
    EXPECT_EQ(form->inputBox(0, 32)->x(), 569);
    // Nothing is sent at start.
    spinEvents(200);
    EXPECT_TRUE(env.recorded().isEmpty());
}

TEST_F(FormTest, BridgeLinesAgainstIndicators)
{
    struct Row {
        QString line;
        bool led;
        int left;
        int right;
        int port;       // port whose OUTPUT boxes are checked after the line, -1: none
        quint32 boxes;  // their value
    };
    const Row rows[] = {
        {"IN:0:$ffffff3f", true, 255, 255, 0, 0},                 // echo: nothing changes
        {"1:$00040000", false, 255, 255, 1, 0x00040000u},         // bit 18 set: LED dark
        {"0:$00000000", false, 255, 255, 0, 0},                   // other ports leave the LED
        {"2:$000000c0", false, 0x3F, 255, 2, 0xC0u},              // figure 0 on the left digit
        {"1:$fffbffff", true, 0x3F, 255, 1, 0xFFFBFFFFu},         // bit 18 clear: LED lit
        {"3:$000000FF", true, 0x3F, 0, 3, 0xFFu},                 // right digit dark
        {"2:$123456789", true, 0x87, 0, 2, 0x12345678u},          // only eight digits count
        {"5:$00000000", true, 0x87, 0, 2, 0x12345678u},           // digit above 4: ignored
        {"9:$12345678", true, 0x87, 0, 2, 0x12345678u},
        {"4:$DEADBEEF", true, 0x87, 0, 4, 0xDEADBEEFu},           // upper case
        {"4:$cafef00d", true, 0x87, 0, 4, 0xCAFEF00Du},           // lower case
        {"2:", true, 0x87, 0, 2, 0x12345678u},                    // not a number: ignored
        {"2:$zz", true, 0x87, 0, 2, 0x12345678u},
        {"2:$ffffffff", true, 0, 0, 2, 0xFFFFFFFFu},              // and later lines still count
        {"3:$5", true, 0, 0xFA, 3, 0x5u},                         // shorter values
        {"0:$FFFFFFFF", true, 0, 0xFA, 0, 0xFFFFFFFFu},           // port 0 drives only its boxes
        {"", true, 0, 0xFA, 0, 0xFFFFFFFFu},
        {"FATAL ERRO: could not create ", true, 0, 0xFA, 0, 0xFFFFFFFFu},
    };
    for (const Row& row : rows) {
        TForm1Probe::newLine(*form, row.line);
        EXPECT_EQ(form->LED_On_Image->isVisible(), row.led) << row.line.toStdString();
        EXPECT_EQ(form->LumDigits1->Value(), row.left) << row.line.toStdString();
        EXPECT_EQ(form->LumDigits2->Value(), row.right) << row.line.toStdString();
        EXPECT_EQ(outputs(row.port), row.boxes) << row.line.toStdString();
    }
    // A beginning of a line is never acted on.
    TForm1Probe::newLine(*form, QStringLiteral("1:$00040000"), otBeginningOfLine);
    EXPECT_TRUE(form->LED_On_Image->isVisible());
    // Port 3 with 0xFF: bits 0..7 checked, all others clear.
    TForm1Probe::newLine(*form, QStringLiteral("3:$000000ff"));
    for (int k = 1; k <= 32; ++k)
        EXPECT_EQ(form->outputBox(3, k)->isChecked(), k > 24) << k;
}

TEST(FormBridge, LinesFromTheChildWithEveryLineEnd)
{
    FakeRelayEnvironment env("play");
    QFile play(env.path("play.txt"));
    ASSERT_TRUE(play.open(QIODevice::WriteOnly));
    play.write("Waiting for simulation to get ready...\n"
               "1:$00040000\r\n"
               "2:$000000c0\r"
               "IN:0:$ffffff3f\n"
               "0:\r\n"
               "3:$000000f9\n"
               "4:$0000ABCD");
    play.close();
    qputenv("FAKE_RELAY_PLAY", env.path("play.txt").toLocal8Bit());
    qputenv("FAKE_RELAY_EXIT", "1");
    TForm1 form;
    QSignalSpy ended(form.bridgeRunner(), &TDosCommand::childEnded);
    ASSERT_TRUE(waitUntil([&] { return ended.count() == 1; }));
    EXPECT_FALSE(form.LED_On_Image->isVisibleTo(&form));
    EXPECT_EQ(form.LumDigits1->Value(), 0x3F);
    EXPECT_EQ(form.LumDigits2->Value(), 0x06);
    EXPECT_TRUE(form.outputBox(4, 32)->isChecked()); // the tail at the child's end counts
    EXPECT_TRUE(form.outputBox(4, 17)->isChecked());
    EXPECT_FALSE(form.outputBox(4, 16)->isChecked());
    EXPECT_EQ(form.LogMemo->text(), QStringLiteral("Waiting for simulation to get ready...\n1:$00040000\n"
                                                          "2:$000000c0\nIN:0:$ffffff3f\n0:\n3:$000000f9\n4:$0000ABCD"));
    EXPECT_EQ(form.handledLines(), 7u);
    // The panel stays open with its last states after the bridge ended.
    EXPECT_FALSE(form.bridgeRunner()->isRunning());
}

TEST_F(FormTest, TactSwitchesSendPressAndRelease)
{
    QTest::mousePress(form->SpeedButton3, Qt::LeftButton);
    QTest::mouseRelease(form->SpeedButton3, Qt::LeftButton);
    ASSERT_TRUE(received({"0:$FFFFFF1F", "0:$FFFFFF3F"}));
    QTest::mousePress(form->SpeedButton1, Qt::LeftButton);
    QTest::mouseRelease(form->SpeedButton1, Qt::LeftButton);
    QTest::mousePress(form->SpeedButton2, Qt::LeftButton);
    QTest::mouseRelease(form->SpeedButton2, Qt::LeftButton);
    QTest::mousePress(form->SpeedButton4, Qt::LeftButton);
    ASSERT_TRUE(received({"0:$FFFFFF1F", "0:$FFFFFF3F", "0:$FFFFFFBF", "0:$FFFFFF3F", "0:$FFFFFF7F",
                          "0:$FFFFFF3F", "0:$FFFFFF2F"}));
    // While "1" is held its bit stays 0 in the INPUT boxes.
    EXPECT_FALSE(form->inputBox(0, 28)->isChecked());
    QTest::mouseRelease(form->SpeedButton4, Qt::LeftButton);
    EXPECT_TRUE(form->inputBox(0, 28)->isChecked());
}

TEST_F(FormTest, RightButtonSendsNothing)
{
    QTest::mousePress(form->SpeedButton3, Qt::RightButton);
    QTest::mouseRelease(form->SpeedButton3, Qt::RightButton);
    QTest::mousePress(form->SpeedButton1, Qt::MiddleButton);
    QTest::mouseRelease(form->SpeedButton1, Qt::MiddleButton);
    EXPECT_EQ(TForm1Probe::readPortInputs(*form, 0), 0xFFFFFF3Fu);
    // The next left press is the first line the child reads.
    QTest::mousePress(form->SpeedButton4, Qt::LeftButton);
    EXPECT_TRUE(received({"0:$FFFFFF2F"}));
}

TEST_F(FormTest, SwitchesKeepBitsSetThroughTheInputBoxes)
{
    form->FGPIO1->trigger(); // status view on
    form->inputBox(0, 32)->click(); // bit 0 of port 0 cleared
    QTest::mousePress(form->SpeedButton4, Qt::LeftButton);
    ASSERT_TRUE(received({"0:$FFFFFF3E", "0:$FFFFFF2E"}));
    QTest::mouseRelease(form->SpeedButton4, Qt::LeftButton);
    form->inputBox(0, 25)->click(); // bit 7 set by hand
    QTest::mousePress(form->SpeedButton1, Qt::LeftButton);
    QTest::mouseRelease(form->SpeedButton1, Qt::LeftButton);
    EXPECT_TRUE(received({"0:$FFFFFF3E", "0:$FFFFFF2E", "0:$FFFFFF3E", "0:$FFFFFFBE", "0:$FFFFFFBE", "0:$FFFFFF3E"}));
}

TEST_F(FormTest, DipSwitchValues)
{
    form->DipBoxes[0]->click();
    ASSERT_TRUE(received({"4:$FFFFFF7F"}));
    for (size_t i = 1; i < 8; ++i)
        form->DipBoxes[i]->click();
    ASSERT_TRUE(received({"4:$FFFFFF7F", "4:$FFFFFF3F", "4:$FFFFFF1F", "4:$FFFFFF0F", "4:$FFFFFF07", "4:$FFFFFF03",
                          "4:$FFFFFF01", "4:$FFFFFF00"}));
    // Port 4 is rewritten from the DIP boxes: a bit cleared by hand is set again.
    form->inputBox(4, 12)->click(); // bit 20
    form->DipBoxes[7]->click();
    EXPECT_TRUE(received({"4:$FFFFFF7F", "4:$FFFFFF3F", "4:$FFFFFF1F", "4:$FFFFFF0F", "4:$FFFFFF07", "4:$FFFFFF03",
                          "4:$FFFFFF01", "4:$FFFFFF00", "4:$FFEFFF00", "4:$FFFFFF01"}));
}

TEST_F(FormTest, InputBoxClickSendsItsPortOnly)
{
    form->FGPIO1->trigger();
    QTest::mouseClick(form->inputBox(2, 1), Qt::LeftButton);
    ASSERT_TRUE(received({"2:$7FFFFFFF"}));
    spinEvents(100);
    EXPECT_TRUE(received({"2:$7FFFFFFF"}));
    // A value composed to 0 prints without leading zeros.
    for (int k = 2; k <= 32; ++k)
        form->inputBox(3, k)->click();
    form->inputBox(3, 1)->click();
    EXPECT_TRUE(waitUntil([&] { return env.recorded().endsWith("3:$0\r\n"); }));
    EXPECT_EQ(env.recorded().count("\r\n"), 33);
    // The group box itself stands for its port; other senders send nothing.
    TForm1Probe::sendPortInputs(*form, form->FGPIO1GrpBox);
    TForm1Probe::sendPortInputs(*form, form->GroupBox2);
    TForm1Probe::sendPortInputs(*form, form->LogMemo);
    EXPECT_TRUE(waitUntil([&] { return env.recorded().endsWith("3:$0\r\n1:$FFFFFFFF\r\n"); }));
    spinEvents(100);
    EXPECT_TRUE(env.recorded().endsWith("3:$0\r\n1:$FFFFFFFF\r\n"));
}

TEST_F(FormTest, WindowSizesAfterMenuSequences)
{
    // Every sequence of up to four clicks, each from a fresh form, against the table.
    for (int length = 1; length <= 4; ++length) {
        for (int bits = 0; bits < (1 << length); ++bits) {
            TForm1 panel;
            panel.show();
            bool log = false, status = false, statusWasOff = false, statusUsed = false;
            for (int i = 0; i < length; ++i) {
                if (bits & (1 << i)) {
                    statusUsed = true;
                    panel.FGPIO1->trigger();
                    status = !status;
                    statusWasOff = statusWasOff || !status;
                } else {
                    panel.N1->trigger();
                    log = !log;
                }
                const QSize expected(status ? 892 : statusWasOff ? 300 : 290, (log || status) ? 410 : 310);
                ASSERT_EQ(panel.outerSize(), expected) << "sequence " << bits << " length " << length;
                ASSERT_EQ(panel.N1->isChecked(), log);
                ASSERT_EQ(panel.FGPIO1->isChecked(), status);
                ASSERT_EQ(panel.LogMemo->isVisible(), log);
                // Before the first use of the status view its boxes lie outside the window.
                if (statusUsed) {
                    ASSERT_EQ(panel.FGPIO3GrpBox->isVisible(), status);
                }
            }
            panel.close();
        }
    }
}

TEST_F(FormTest, LogKeepsTheLastTenThousandLines)
{
    form->N1->trigger();
    QStringList batch;
    for (int i = 0; i < 12500; ++i)
        batch.append(QStringLiteral("2:$%1").arg(i, 8, 16, QLatin1Char('0')));
    // Fed in batches as the runner delivers them.
    form->LogMemo->clear();
    for (int i = 0; i < batch.size(); i += 1000)
        form->LogMemo->addLines(batch.mid(i, 1000));
    EXPECT_EQ(form->LogMemo->lineCount(), 10000);
    EXPECT_EQ(form->LogMemo->line(0), batch[2500]);
    EXPECT_EQ(form->LogMemo->line(9999), batch.last());
    // One batch larger than the limit keeps its own last lines.
    QStringList big = batch;
    big.append(QStringLiteral("last"));
    form->LogMemo->addLines(big);
    EXPECT_EQ(form->LogMemo->lineCount(), 10000);
    EXPECT_EQ(form->LogMemo->line(9999), QStringLiteral("last"));
    EXPECT_EQ(form->LogMemo->line(0), batch[2501]);
    // The view follows the end.
    const QImage shot = form->LogMemo->grab().toImage();
    EXPECT_FALSE(shot.isNull());
}

TEST(FormClose, EndsTheChildEvenWhenItNeverReads)
{
    for (const char* ignoreTerm : {"0", "1"}) {
        FakeRelayEnvironment env("wait");
        qputenv("FAKE_RELAY_IGNORE_TERM", ignoreTerm);
        auto form = std::make_unique<TForm1>();
        form->show();
        form->N1->trigger();
        ASSERT_TRUE(waitUntil([&] { return !readFile(env.pidPath()).isEmpty(); }));
        const qint64 pid = readFile(env.pidPath()).trimmed().toLongLong();
        ASSERT_TRUE(waitUntil([&] { return form->bridgeRunner()->processId() == pid; }));
        spinEvents(300);
        QTest::mousePress(form->SpeedButton3, Qt::LeftButton);
        QTest::mouseRelease(form->SpeedButton3, Qt::LeftButton);
        EXPECT_TRUE(form->close());
        EXPECT_EQ(form->bridgeRunner(), nullptr);
        EXPECT_TRUE(processGone(pid)) << "ignore SIGTERM " << ignoreTerm;
        form.reset();
    }
}

TEST(FormStart, MissingBridgeLeavesThePanelOpen)
{
    qputenv("BOARDPANEL_RELAY", "/nonexistent/PinRelay");
    TForm1 form;
    form.show();
    spinEvents(100);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.bridgeRunner()->isRunning());
    EXPECT_EQ(form.LumDigits1->Value(), 255);
    form.DipBoxes[0]->click(); // nowhere to send: nothing happens
    form.close();
    qunsetenv("BOARDPANEL_RELAY");
}
