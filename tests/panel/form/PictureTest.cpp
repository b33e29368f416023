// SPDX-License-Identifier: GPL-3.0-or-later
// The headless board picture against the panel's own window: for the same state of LED, digits,
// switches and link, the window's upper left part and renderBoard have the same pixels.
#include <QCheckBox>
#include <QTest>
#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "panel/SpeedButton.h"
#include "picture/BoardRender.h"

namespace {

// Describes one state twice: lines, pressed and dips drive the real window, while look is handed
// to renderBoard. Both halves must be kept in step by hand.
struct Case {
    const char* name;
    QStringList lines;          // bridge lines the form handles (any port line means connected)
    QList<int> pressed;         // tact switches held, by caption
    QList<int> dips;            // DIP switches on
    picture::BoardLook look;
};

// The digits are segment masks, not port values: the line "2:$ffffffc0" corresponds to 0x3F. Empty
// braces for tact or dip mean that all are off.
picture::BoardLook look(bool led, int left, int right, std::array<bool, 4> tact, std::array<bool, 8> dip,
                        picture::Link link = picture::Link::Connected)
{
    picture::BoardLook l;
    l.ledLit = led;
    l.leftDigit = left;
    l.rightDigit = right;
    l.tactPressed = tact;
    l.dipOn = dip;
    l.link = link;
    return l;
}

// Where the two pictures first differ, for the failure message.
std::string firstDifference(const QImage& a, const QImage& b)
{
    // The counter goes up only for differing pixels, because && skips it for equal ones, and the
    // position is kept when it was still 0. Both images need the same size.
    int count = 0;
    std::string first;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && count++ == 0)
                first = std::to_string(x) + "," + std::to_string(y);
    return std::to_string(count) + " pixels differ, the first at " + first;
}

// The number is the caption, which runs against the names: caption 1 belongs to SpeedButton4. Only
// 1 to 4 are valid, as the index is not checked.
TSpeedButton* buttonOf(TForm1& form, int number)
{
    // Captions "4", "3", "2", "1" from the left.
    TSpeedButton* buttons[] = {form.SpeedButton4, form.SpeedButton3, form.SpeedButton2, form.SpeedButton1};
    return buttons[number - 1];
}

} // namespace

TEST(PanelPicture, HeadlessPictureEqualsTheWindow)
{
    // What no line has set keeps its starting look, LED lit and both masks 0xFF. That is why "all
    // switches held" expects a lit LED without a line for port 1. In the row with switches 1 and
    // 3, the low bytes 0x92 and 0xa4 invert to 0x6D and 0x5B.
    const Case cases[] = {
        {"waiting, nothing received", {}, {}, {}, look(true, 0xFF, 0xFF, {}, {}, picture::Link::Waiting)},
        {"LED off, digits 0 and 1", {"1:$ffffffff", "2:$ffffffc0", "3:$fffffff9"}, {}, {},
         look(false, 0x3F, 0x06, {}, {})},
        {"LED on, digits with points", {"1:$fffbffff", "2:$ffffff40", "3:$ffffff7f"}, {}, {},
         look(true, 0xBF, 0x80, {}, {})},
        {"dark digits", {"1:$fffbffff", "2:$ffffffff", "3:$ffffffff"}, {}, {}, look(true, 0, 0, {}, {})},
        {"switches 1 and 3 held", {"1:$ffffffff", "2:$ffffff92", "3:$ffffffa4"}, {1, 3}, {},
         look(false, 0x6D, 0x5B, {true, false, true, false}, {})},
        {"all switches held", {"2:$ffffff00", "3:$ffffff00"}, {1, 2, 3, 4}, {},
         look(true, 0xFF, 0xFF, {true, true, true, true}, {})},
        {"DIP 1, 3, 6 and 8 on", {"1:$fffbffff"}, {}, {1, 3, 6, 8},
         look(true, 0xFF, 0xFF, {}, {true, false, true, false, false, true, false, true})},
        {"every DIP on, switch 2 held", {"1:$ffffffff"}, {2}, {1, 2, 3, 4, 5, 6, 7, 8},
         look(false, 0xFF, 0xFF, {false, true, false, false}, {true, true, true, true, true, true, true, true})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the form so that the variables are set when the form starts its child
        // and remain until the form is gone.
        FakeRelayEnvironment env("record");
        TForm1 form;
        form.show();
        // The lines below go straight to the form's handler, not through the child, but the child
        // should be up before they are handled.
        ASSERT_TRUE(waitUntil([&] { return form.bridgeRunner()->isRunning(); }));
        for (const QString& line : c.lines)
            TForm1Probe::newLine(form, line);
        // Pressed without a release, so the buttons stay down while the picture is taken.
        for (int number : c.pressed)
            QTest::mousePress(buttonOf(form, number), Qt::LeftButton);
        for (int dip : c.dips)
            QTest::mouseClick(form.DipBoxes[static_cast<size_t>(dip - 1)], Qt::LeftButton);
        // Confirms that the DIP clicks in between have not let go of a button.
        for (int number : c.pressed)
            ASSERT_TRUE(buttonOf(form, number)->isDown()) << number;

        const QImage expected = picture::renderBoard(c.look);
        ASSERT_EQ(expected.size(), picture::SIZE);
        QImage window;
        // The window is compared once it has painted what the state asks for.
        const bool same = waitUntil([&] {
            // QImage treats images of different formats as unequal, so the grab is converted
            // first. It is repeated until it matches or the wait times out, and the last one
            // remains in window for the failure message.
            window = form.grab(QRect(QPoint(0, 0), picture::SIZE)).toImage().convertToFormat(QImage::Format_RGB32);
            return window == expected;
        });
        // An EXPECT, so that the buttons are released and the form closed even after a mismatch.
        EXPECT_TRUE(same) << firstDifference(window, expected);
        for (int number : c.pressed)
            QTest::mouseRelease(buttonOf(form, number), Qt::LeftButton);
        form.close();
    }
}

// A state the picture shows differently must not compare equal by accident: each change of the
// look changes the picture, and only inside the control it belongs to.
TEST(PanelPicture, EachPartOfTheLookChangesOnlyItsOwnControl)
{
    using namespace picture;
    // Each change below differs from this look in a single part, so a differing pixel can be
    // traced to that part.
    const BoardLook base = look(true, 0x3F, 0x06, {}, {});
    const QImage before = renderBoard(base);
    struct Change {
        const char* name;
        BoardLook look;
        // Where pixels may differ, in coordinates of the whole picture. Button and box rectangles
        // are relative to their group and therefore have to be moved by its corner.
        QRect area;
    };
    // tactButton counts from the left while the captions fall from 4 to 1, so switch 1 is index 3
    // and switch 4 is index 0; DIP boxes count in the same direction as their numbers. A lost link
    // may touch the LED and both digits besides its own mark.
    const Change changes[] = {
        {"LED", look(false, 0x3F, 0x06, {}, {}), LED},
        {"left digit point", look(true, 0xBF, 0x06, {}, {}), LEFT_DIGIT.adjusted(0, 0, -1, 0)},
        {"right digit", look(true, 0x3F, 0x5B, {}, {}), RIGHT_DIGIT},
        {"switch 1", look(true, 0x3F, 0x06, {true, false, false, false}, {}), tactButton(3).translated(TACT_GROUP.topLeft())},
        {"switch 4", look(true, 0x3F, 0x06, {false, false, false, true}, {}), tactButton(0).translated(TACT_GROUP.topLeft())},
        {"DIP 1", look(true, 0x3F, 0x06, {}, {true}), dipBox(0).translated(DIP_GROUP.topLeft())},
        {"DIP 8", look(true, 0x3F, 0x06, {}, {false, false, false, false, false, false, false, true}),
         dipBox(7).translated(DIP_GROUP.topLeft())},
        {"link lost", look(true, 0x3F, 0x06, {}, {}, Link::Lost), LINK_MARK.united(LED).united(LEFT_DIGIT).united(RIGHT_DIGIT)},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        const QImage after = renderBoard(change.look);
        int inside = 0;
        int outside = 0;
        // Each differing pixel raises one of the two counters, chosen by whether it lies in the
        // allowed area.
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (after.pixel(x, y) != before.pixel(x, y))
                    ++(change.area.contains(x, y) ? inside : outside);
        // Without this check a change that is not drawn at all would pass, since nothing would
        // differ outside either.
        EXPECT_GT(inside, 0);
        EXPECT_EQ(outside, 0);
    }
    // Drawing the other looks must leave nothing behind: the same look gives the same picture
    // again.
    EXPECT_EQ(renderBoard(base), before);
}
