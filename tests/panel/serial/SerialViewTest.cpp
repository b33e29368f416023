// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's serial view with a real simulation: it shows the boot text the simulation kept, a
// line typed into it reaches the firmware and the answer comes back, bytes that are not UTF-8 show
// as \xhh, and a flood keeps the window responsive with its lines bounded.

#include "panel/KVRARM1.h"
#include "panel/LogMemo.h"
#include "panel/SerialView.h"
#include "tests/common/BoardSimProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include "ctl/SerialService.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;

const std::string CHAT_ELF = std::string(MACHINE_IMAGES_DIR) + "/serial_chat.elf";

bool memoHas(const TSerialView& view, const QString& line)
{
    for (int i = view.SerialMemo->lineCount() - 1; i >= 0; --i)
        if (view.SerialMemo->line(i) == line)
            return true;
    return false;
}

class SerialViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.valid());
        ::setenv("VELMORA_SIMTOKEN_DIR", tokens.c_str(), 1);
        sim = std::make_unique<testsupport::BoardSimProcess>(tokens, dir.folder("sim"),
                                                             std::vector<std::string>{"--firmware", CHAT_ELF});
        ASSERT_TRUE(sim->ready());
    }
    void TearDown() override
    {
        sim.reset();
        ::unsetenv("VELMORA_SIMTOKEN_DIR");
    }
    void type(TSerialView& view, const QString& text)
    {
        view.SerialInput->setText(text);
        QTest::keyClick(view.SerialInput, Qt::Key_Return);
    }

    testsupport::TemporaryDirectory dir{"panel-serial"};
    std::string tokens = dir.folder("tokens");
    std::unique_ptr<testsupport::BoardSimProcess> sim;
};

TEST_F(SerialViewTest, ShowsTheLineAndSendsWhatIsTyped)
{
    TSerialView view;
    view.show();
    view.setSimulation(sim->pid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return memoHas(view, QStringLiteral("READY")); }, 20000))
        << view.SerialStatus->text().toStdString();
    type(view, QStringLiteral("echo hello panel"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return memoHas(view, QStringLiteral("hello panel")); }, 10000));
    EXPECT_TRUE(view.SerialInput->text().isEmpty());
    type(view, QStringLiteral("bytes"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return memoHas(view, QStringLiteral("\\xff\\xfe\\x00raw\\xc3")); }, 10000));
    // A line without its end is shown once nothing more came for a moment.
    type(view, QStringLiteral("partial"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return memoHas(view, QStringLiteral("no line end yet")); }, 10000));
    view.closeLink();
}

TEST_F(SerialViewTest, AFloodKeepsTheWindowResponsiveAndItsLinesBounded)
{
    TSerialView view;
    view.show();
    view.setSimulation(sim->pid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.linked(); }, 20000)) << view.SerialStatus->text().toStdString();
    // 30,000 lines of 80 bytes, 2.4 MB as fast as the core prints them.
    type(view, QStringLiteral("flood 30000"));
    // The event loop keeps turning: a 10 ms timer is never held up for long.
    qint64 longestGap = 0;
    QElapsedTimer sinceLast;
    sinceLast.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceLast.restart());
    });
    ticker.start(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return memoHas(view, QStringLiteral("flood done")); }, 60000));
    ticker.stop();
    EXPECT_LE(view.SerialMemo->lineCount(), TLogMemo::MAX_LINES);
    EXPECT_LT(longestGap, 1000);
    view.closeLink();
}

TEST(SerialMenu, TheFormsMenuShowsAndHidesTheSerialView)
{
    // No bridge needed for the menu: one that cannot be found is fine.
    ::setenv("BOARDPANEL_RELAY", "/nonexistent/PinRelay", 1);
    {
        TForm1 form;
        QAction* entry = form.findChild<QAction*>("SerialMenu");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->text(), QStringLiteral("シリアル表示"));
        EXPECT_FALSE(form.SerialView->isVisible());
        entry->trigger();
        EXPECT_TRUE(form.SerialView->isVisible());
        EXPECT_TRUE(entry->isChecked());
        entry->trigger();
        EXPECT_FALSE(form.SerialView->isVisible());
    }
    ::unsetenv("BOARDPANEL_RELAY");
    ctl::endSerialSessions();
}

} // namespace
