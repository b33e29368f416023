// SPDX-License-Identifier: GPL-3.0-or-later
// Scenario recording from the right-click menu and its file: the entries and the caption follow
// the recording, the bridge's lines become steps, the file is there from the start and written at
// the stop and at the close, and a file that cannot be written loses nothing.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "PanelTestSupport.h"
#include "panel/LogMemo.h"

namespace {

// The text of the next message box, which is then closed; empty when none came in time.
class MessageBoxCatcher {
public:
    MessageBoxCatcher()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_texts.append(box->text());
                box->accept();
            }
        });
        m_timer.start();
    }
    const QStringList& texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_texts;
};

} // namespace

TEST(FormRecord, MenuEntriesCaptionAndTheStepsOfTheBridgesLines)
{
    FakeRelayEnvironment env("script");
    env.writeScript({"err Connected to simulation (PID 9, host h).", "env PINRELAY_REPORT_STEPS"});
    const QString path = env.path(QStringLiteral("smoke.yaml"));
    TForm1 form;
    form.setScenarioFileChooser([&] { return path; });
    form.show();
    EXPECT_TRUE(form.PopupMenu1->actions().contains(form.ScenarioStart));
    EXPECT_TRUE(form.PopupMenu1->actions().contains(form.ScenarioStop));
    EXPECT_EQ(form.ScenarioStart->text(), QStringLiteral("シナリオ記録開始..."));
    EXPECT_EQ(form.ScenarioStop->text(), QStringLiteral("シナリオ記録停止"));
    EXPECT_TRUE(form.ScenarioStart->isEnabled());
    EXPECT_FALSE(form.ScenarioStop->isEnabled());
    // The bridge is asked to report checkpoints, restores and restarts.
    ASSERT_TRUE(waitUntil([&] { return form.LogMemo->text().contains(QStringLiteral("PINRELAY_REPORT_STEPS=1")); }))
        << form.LogMemo->text().toStdString();
    ASSERT_TRUE(waitUntil([&] { return form.connection().connected(); }));

    form.ScenarioStart->trigger();
    ASSERT_TRUE(form.recording());
    EXPECT_FALSE(form.ScenarioStart->isEnabled());
    EXPECT_TRUE(form.ScenarioStop->isEnabled());
    EXPECT_TRUE(form.windowTitle().endsWith(QStringLiteral("- recording scenario smoke.yaml")))
        << form.windowTitle().toStdString();
    // There from the start: a recording of nothing, with the switches as found.
    const QByteArray empty = readFile(path);
    EXPECT_TRUE(empty.contains("name: \"smoke\"\n")) << empty.constData();
    EXPECT_TRUE(empty.endsWith("steps:\n  - dip: []   # the switches as the recording found them\n")) << empty.constData();

    form.DipBoxes[2]->click(); // sent to the bridge; the step comes from its echo
    for (const char* line : {"IN:4:$ffffffdf", "Checkpoint made: before dip", "Checkpoint restored: before dip",
                             "Simulation restarted.", "Session terminated notification received."})
        TForm1Probe::newLine(form, QString::fromLatin1(line));
    form.ScenarioStop->trigger();
    EXPECT_FALSE(form.recording());
    EXPECT_TRUE(form.ScenarioStart->isEnabled());
    EXPECT_FALSE(form.ScenarioStop->isEnabled());
    EXPECT_FALSE(form.windowTitle().contains(QStringLiteral("recording"))) << form.windowTitle().toStdString();

    const QByteArray yaml = readFile(path);
    const qsizetype dip = yaml.indexOf("  - dip: [3]\n");
    const qsizetype checkpoint = yaml.indexOf("  - checkpoint: \"before dip\"\n");
    const qsizetype restore = yaml.indexOf("  - restore: \"before dip\"\n");
    const qsizetype restart = yaml.indexOf("  - restart\n");
    EXPECT_TRUE(dip > 0 && checkpoint > dip && restore > checkpoint && restart > restore) << yaml.constData();
    form.close();
}

TEST(FormRecord, AFileThatCannotBeWrittenLosesNothing)
{
    FakeRelayEnvironment env("record");
    TForm1 form;
    QString error;
    // At the start: refused at once, with the file named.
    EXPECT_FALSE(form.startRecording(QStringLiteral("/nonexistent-folder/x.yaml"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent-folder/x.yaml"))) << error.toStdString();
    EXPECT_FALSE(form.recording());

    const QString folder = env.path(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString first = QDir(folder).filePath(QStringLiteral("a.yaml"));
    ASSERT_TRUE(form.startRecording(first, &error)) << error.toStdString();
    EXPECT_FALSE(form.startRecording(env.path(QStringLiteral("b.yaml")), &error));
    TForm1Probe::newLine(form, QStringLiteral("Checkpoint made: kept"));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // At the stop: false with the reason, and the recording goes on.
    EXPECT_FALSE(form.stopRecording(&error));
    EXPECT_TRUE(error.contains(first)) << error.toStdString();
    EXPECT_TRUE(form.recording());

    // From the menu: the message names the file, then another file is asked for and written.
    const QString other = env.path(QStringLiteral("other.yaml"));
    form.setScenarioFileChooser([&] { return other; });
    {
        MessageBoxCatcher messages;
        form.ScenarioStop->trigger();
        ASSERT_EQ(messages.texts().size(), 1);
        EXPECT_TRUE(messages.texts().front().contains(first)) << messages.texts().front().toStdString();
    }
    EXPECT_FALSE(form.recording());
    EXPECT_TRUE(readFile(other).contains("  - checkpoint: \"kept\"\n")) << readFile(other).constData();

    // A recording still running at close is written out.
    const QString atClose = env.path(QStringLiteral("close.yaml"));
    ASSERT_TRUE(form.startRecording(atClose, &error));
    TForm1Probe::newLine(form, QStringLiteral("Simulation restarted."));
    form.close();
    EXPECT_TRUE(readFile(atClose).contains("  - restart\n")) << readFile(atClose).constData();
}
