// SPDX-License-Identifier: GPL-3.0-or-later
// The switches from the keyboard: keys 1 to 4 hold the tact switches, their auto-repeat sends
// nothing, F1 to F8 toggle the DIP switches, and no other key acts on a switch.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "panel/SpeedButton.h"
#include "panel/SwitchKeys.h"

namespace {

class KeysTest : public ::testing::Test {
protected:
    KeysTest()
        : env("record")
    {
        form = std::make_unique<TForm1>();
        form->show();
        waitUntil([&] { return form->bridgeRunner()->isRunning(); });
    }
    ~KeysTest() override { form->close(); }

    // A key event as the window system delivers it, to the widget that has the focus.
    void key(QEvent::Type type, int code, bool autoRepeat = false, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
             QWidget* to = nullptr)
    {
        QKeyEvent event(type, code, modifiers, QString(), autoRepeat);
        QApplication::sendEvent(to ? to : form.get(), &event);
    }
    void press(int code, bool autoRepeat = false) { key(QEvent::KeyPress, code, autoRepeat); }
    void release(int code, bool autoRepeat = false) { key(QEvent::KeyRelease, code, autoRepeat); }

    ::testing::AssertionResult received(const QStringList& lines)
    {
        QByteArray expected;
        for (const QString& line : lines)
            expected += line.toLatin1() + "\r\n";
        if (waitUntil([&] { return env.recorded() == expected; }, 5000)) {
            spinEvents(100); // and nothing more follows
            if (env.recorded() == expected)
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "child read \"" << env.recorded().constData() << "\", expected \""
                                             << expected.constData() << "\"";
    }

    FakeRelayEnvironment env;
    std::unique_ptr<TForm1> form;
};

} // namespace

TEST_F(KeysTest, HeldKeyHoldsItsTactSwitchAndAutoRepeatSendsNothing)
{
    press(Qt::Key_2);
    EXPECT_TRUE(form->SpeedButton3->isDown()); // the button captioned "2" shows it
    EXPECT_TRUE(form->switchKeys()->held(2));
    // Auto-repeat while held: release and press pairs, all marked as repeats.
    for (int i = 0; i < 5; ++i) {
        release(Qt::Key_2, true);
        press(Qt::Key_2, true);
    }
    ASSERT_TRUE(received({"0:$FFFFFF1F"}));
    EXPECT_FALSE(form->inputBox(0, 27)->isChecked()); // bit 5 low while held
    release(Qt::Key_2);
    EXPECT_FALSE(form->SpeedButton3->isDown());
    EXPECT_TRUE(received({"0:$FFFFFF1F", "0:$FFFFFF3F"}));
}

TEST_F(KeysTest, EachDigitKeyIsTheSwitchOfItsCaption)
{
    // "1" and "2" are active low (bits 4, 5), "3" and "4" active high (bits 6, 7).
    for (int code : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4}) {
        press(code);
        release(code);
    }
    EXPECT_TRUE(received({"0:$FFFFFF2F", "0:$FFFFFF3F", "0:$FFFFFF1F", "0:$FFFFFF3F", "0:$FFFFFF7F", "0:$FFFFFF3F",
                          "0:$FFFFFFBF", "0:$FFFFFF3F"}));
    // Two keys held at once, released in the other order.
    press(Qt::Key_1);
    press(Qt::Key_4);
    release(Qt::Key_1);
    release(Qt::Key_4);
    EXPECT_TRUE(received({"0:$FFFFFF2F", "0:$FFFFFF3F", "0:$FFFFFF1F", "0:$FFFFFF3F", "0:$FFFFFF7F", "0:$FFFFFF3F",
                          "0:$FFFFFFBF", "0:$FFFFFF3F", "0:$FFFFFF2F", "0:$FFFFFFAF", "0:$FFFFFFBF", "0:$FFFFFF3F"}));
}

TEST_F(KeysTest, FunctionKeysToggleTheDipSwitches)
{
    press(Qt::Key_F1);
    release(Qt::Key_F1);
    EXPECT_TRUE(form->DipBoxes[0]->isChecked());
    // A held function key repeats without toggling again.
    press(Qt::Key_F8);
    press(Qt::Key_F8, true);
    release(Qt::Key_F8, true);
    press(Qt::Key_F8, true);
    release(Qt::Key_F8);
    press(Qt::Key_F1);
    release(Qt::Key_F1);
    EXPECT_FALSE(form->DipBoxes[0]->isChecked());
    EXPECT_TRUE(form->DipBoxes[7]->isChecked());
    EXPECT_TRUE(received({"4:$FFFFFF7F", "4:$FFFFFF7E", "4:$FFFFFFFE"}));
}

TEST_F(KeysTest, KeysActWhicheverControlHasTheFocusAndOtherKeysDoNot)
{
    form->DipBoxes[3]->setFocus();
    // Space would toggle a focused check box; on a DIP switch it does nothing.
    key(QEvent::KeyPress, Qt::Key_Space, false, Qt::NoModifier, form->DipBoxes[3]);
    key(QEvent::KeyRelease, Qt::Key_Space, false, Qt::NoModifier, form->DipBoxes[3]);
    EXPECT_FALSE(form->DipBoxes[3]->isChecked());
    // With Ctrl or Alt a key is someone else's.
    key(QEvent::KeyPress, Qt::Key_1, false, Qt::ControlModifier);
    key(QEvent::KeyRelease, Qt::Key_1, false, Qt::ControlModifier);
    key(QEvent::KeyPress, Qt::Key_F2, false, Qt::AltModifier);
    // Keys with no switch: nothing.
    for (int code : {Qt::Key_0, Qt::Key_5, Qt::Key_F9, Qt::Key_A}) {
        press(code);
        release(code);
    }
    spinEvents(200);
    EXPECT_TRUE(env.recorded().isEmpty()) << env.recorded().constData();
    // The digit keys reach the switches from the focused DIP box too.
    key(QEvent::KeyPress, Qt::Key_3, false, Qt::NoModifier, form->DipBoxes[3]);
    key(QEvent::KeyRelease, Qt::Key_3, false, Qt::NoModifier, form->DipBoxes[3]);
    key(QEvent::KeyPress, Qt::Key_F4, false, Qt::NoModifier, form->DipBoxes[3]);
    EXPECT_TRUE(received({"0:$FFFFFF7F", "0:$FFFFFF3F", "4:$FFFFFFEF"}));
}

TEST_F(KeysTest, LeavingTheWindowLetsGoOfHeldKeys)
{
    press(Qt::Key_4);
    ASSERT_TRUE(received({"0:$FFFFFFBF"}));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(form.get(), &deactivate);
    EXPECT_FALSE(form->switchKeys()->held(4));
    EXPECT_FALSE(form->SpeedButton1->isDown());
    // The key's own release, arriving later, sends nothing more.
    release(Qt::Key_4);
    EXPECT_TRUE(received({"0:$FFFFFFBF", "0:$FFFFFF3F"}));
}

TEST_F(KeysTest, TooltipsNameTheKeys)
{
    EXPECT_EQ(form->SpeedButton4->toolTip(), QStringLiteral("Tact switch 1: hold key 1"));
    EXPECT_EQ(form->SpeedButton1->toolTip(), QStringLiteral("Tact switch 4: hold key 4"));
    EXPECT_EQ(form->DipBoxes[0]->toolTip(), QStringLiteral("DIP switch 1: key F1"));
    EXPECT_EQ(form->DipBoxes[7]->toolTip(), QStringLiteral("DIP switch 8: key F8"));
}
