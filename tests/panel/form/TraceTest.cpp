// SPDX-License-Identifier: GPL-3.0-or-later
// Trace recording from the right-click menu: what the panel receives and sends ends up in the VCD
// file, read back here and, where GTKWave's tools are installed, by them too.
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include "tests/board/VcdText.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "PanelTestSupport.h"
#include "panel/SpeedButton.h"

namespace {

// The value changes of a VCD file after its initial dump, as "signal=value" (binary without
// leading zeros), in file order. Time stamps are left out: the panel stamps with the clock.
std::vector<std::string> changesOf(const QByteArray& text)
{
    std::vector<std::string> changes;
    for (const vcdtest::Change& change : vcdtest::parseVcd(text.toStdString()).changes)
        changes.push_back(change.signal + "=" + vcdtest::trimmed(change.value));
    return changes;
}

} // namespace

TEST(FormTrace, MenuEntriesRecordWhatThePanelReceivesAndSends)
{
    FakeRelayEnvironment env("script");
    env.writeScript({"err Connected to simulation (PID 9, host h).", "out 2:$ffffffc0", "await", "out 1:$fffbffff",
                     "out IN:0:$ffffff1f", "out 3:$00000000"});
    const QString path = env.path(QStringLiteral("board.vcd"));
    TForm1 form;
    form.setTraceFileChooser([&] { return path; });
    form.show();
    // The entries are in the menu and only the one that makes sense is enabled.
    EXPECT_TRUE(form.PopupMenu1->actions().contains(form.TraceStart));
    EXPECT_TRUE(form.PopupMenu1->actions().contains(form.TraceStop));
    EXPECT_EQ(form.TraceStart->text(), QStringLiteral("トレース記録開始..."));
    EXPECT_EQ(form.TraceStop->text(), QStringLiteral("トレース記録停止"));
    EXPECT_TRUE(form.TraceStart->isEnabled());
    EXPECT_FALSE(form.TraceStop->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return form.LumDigits1 && form.connection().connected(); }));
    ASSERT_TRUE(waitUntil([&] { return form.handledLines() >= 2; }));

    form.TraceStart->trigger();
    ASSERT_TRUE(form.tracing());
    EXPECT_FALSE(form.TraceStart->isEnabled());
    EXPECT_TRUE(form.TraceStop->isEnabled());

    QTest::mousePress(form.SpeedButton3, Qt::LeftButton); // "2" pressed: the script goes on
    ASSERT_TRUE(waitUntil([&] { return form.handledLines() >= 5; }));
    QTest::mouseRelease(form.SpeedButton3, Qt::LeftButton);
    form.TraceStop->trigger();
    EXPECT_FALSE(form.tracing());
    EXPECT_TRUE(form.TraceStart->isEnabled());
    // Sent after the stop: not in the file.
    form.DipBoxes[0]->click();

    const QByteArray vcd = readFile(path);
    const std::vector<std::string> expected{
        // What the panel showed when the recording began.
        "fgpio2_out=11111111111111111111111111000000", "digit_left=111111",
        "fgpio0_in=11111111111111111111111100011111", "tact1=0", "tact2=1", "tact3=0", "tact4=0",
        "fgpio1_out=11111111111110111111111111111111", "led=1",
        "fgpio3_out=0", "digit_right=11111111",
        "fgpio0_in=11111111111111111111111100111111", "tact2=0",
    };
    EXPECT_EQ(changesOf(vcd), expected) << vcd.constData();
    // The echo of what the bridge posted is not what the panel sent: it is left out.

    if (std::system("command -v vcd2fst >/dev/null 2>&1") == 0) {
        const QString fst = env.path(QStringLiteral("board.fst"));
        const std::string command = "vcd2fst '" + path.toStdString() + "' '" + fst.toStdString() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << "vcd2fst refused the trace";
    }
    form.close();
}

TEST(FormTrace, StartingTwiceOrIntoAFolderThatDoesNotExistIsAnError)
{
    FakeRelayEnvironment env("record");
    TForm1 form;
    QString error;
    EXPECT_FALSE(form.startTrace(QStringLiteral("/nonexistent-folder/x.vcd"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent-folder/x.vcd"))) << error.toStdString();
    EXPECT_FALSE(form.tracing());
    ASSERT_TRUE(form.startTrace(env.path(QStringLiteral("a.vcd")), &error));
    EXPECT_FALSE(form.startTrace(env.path(QStringLiteral("b.vcd")), &error));
    EXPECT_TRUE(form.stopTrace(&error));
    // A recording still running at close is written out.
    ASSERT_TRUE(form.startTrace(env.path(QStringLiteral("c.vcd")), &error));
    form.DipBoxes[1]->click();
    form.close();
    EXPECT_NE(readFile(env.path(QStringLiteral("c.vcd"))).indexOf("b11111111111111111111111110111111"), -1);
}
