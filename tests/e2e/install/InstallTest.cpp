// SPDX-License-Identifier: GPL-3.0-or-later
// `cmake --install` of the build tree into a scratch prefix: the three programs side by side, the
// desktop entry and the icon; the installed panel starts the PinRelay beside it, not one on PATH.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "picture/BoardPicture.h"
#include "panel/RelayLocator.h"
#include "tests/e2e/common/E2eSupport.h"

namespace {

// Installs the build tree afresh for each test and then examines the result from outside, as a
// user of the prefix would. SetUp runs CMake's install step into a scratch folder, and both tests
// reach the installed files through installed(), which joins a relative path to that prefix. One
// test checks the files themselves and runs one of the programs; the other starts the installed
// panel and looks at which child process it creates. A fatal failure in SetUp keeps the test body
// from running, so the tests can rely on a finished install.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.valid());
        prefix = scratch.folder(QStringLiteral("prefix"));
        QProcess install;
        // Error output joins standard output, so the readAll() in the failure message below also
        // carries CMake's errors.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(CMAKE_COMMAND_PATH),
                      {QStringLiteral("--install"), QStringLiteral(BUILD_TREE), QStringLiteral("--prefix"), prefix});
        // This also returns false when the program could not be started, so the exit code is read
        // only after a run that ended.
        ASSERT_TRUE(install.waitForFinished(60000)) << "cmake --install did not end";
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    }

    QString installed(const QString& relative) const { return prefix + QLatin1Char('/') + relative; }

    e2e::ScratchFolder scratch;
    QString prefix;
};

// Key/value pairs of the [Desktop Entry] group.
std::map<QString, QString> desktopEntry(const QString& path)
{
    // A file that can't be opened yields this empty map, which then fails the caller's comparison
    // with the expected entries.
    std::map<QString, QString> entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Each group header switches collecting on or off, so keys of other groups are left out.
        // Only the first equals sign splits a line: "Exec=a=b" would give the key "Exec" and the
        // value "a=b". A repeated key keeps its last value.
        if (line.startsWith(QLatin1Char('[')))
            inGroup = line == QStringLiteral("[Desktop Entry]");
        else if (inGroup && line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1Char('#')))
            entry[line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
    }
    return entry;
}

} // namespace

TEST_F(InstallTest, ProgramsDesktopEntryAndIconLandInThePrefix)
{
    for (const char* program : {"bin/BoardPanel", "bin/PinRelay", "bin/BoardSim"}) {
        const QFileInfo info(installed(QLatin1String(program)));
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << program;
    }

    const std::map<QString, QString> expected{
        {QStringLiteral("Type"), QStringLiteral("Application")},
        {QStringLiteral("Name"), QStringLiteral("BoardPanel")},
        {QStringLiteral("Comment"), QStringLiteral("Front panel of the simulated ARM evaluation board")},
        {QStringLiteral("Exec"), QStringLiteral("BoardPanel")},
        {QStringLiteral("Icon"), QStringLiteral("boardpanel")},
        {QStringLiteral("Terminal"), QStringLiteral("false")},
        {QStringLiteral("Categories"), QStringLiteral("Development;Electronics;")},
        {QStringLiteral("Keywords"), QStringLiteral("board;simulation;GPIO;firmware;ARM;")},
    };
    // Comparing whole maps makes an additional key fail as well as a missing or changed one.
    EXPECT_EQ(desktopEntry(installed(QStringLiteral("share/applications/boardpanel.desktop"))), expected);

    // The icon theme gets the window's own icon, pixel for pixel.
    const QImage icon(installed(QStringLiteral("share/icons/hicolor/32x32/apps/boardpanel.png")));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    // QImage counts images of different formats as unequal, so both sides are converted and only
    // the pixels decide.
    EXPECT_EQ(icon.convertToFormat(QImage::Format_ARGB32), BoardPicture::icon().convertToFormat(QImage::Format_ARGB32));

    // The installed programs run from the prefix (no path into the build tree).
    QProcess sim;
    sim.start(installed(QStringLiteral("bin/BoardSim")), {QStringLiteral("--help")});
    ASSERT_TRUE(sim.waitForFinished(e2e::DEADLINE_MS));
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_TRUE(sim.readAllStandardOutput().startsWith("Usage: BoardSim"));
}

TEST_F(InstallTest, InstalledPanelStartsThePinRelayBesideIt)
{
    // A PinRelay earlier on PATH that must not be taken.
    const QString decoyFolder = scratch.folder(QStringLiteral("decoy"));
    const QString decoy = decoyFolder + QStringLiteral("/PinRelay");
    {
        // The inner scope closes the file before it can be executed; Linux refuses to run a file
        // still open for writing.
        QFile file(decoy);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // With exec, sleep takes over the shell's process, so a decoy started by mistake would
        // stay visible as the panel's direct child.
        file.write("#!/bin/sh\nexec sleep 30\n");
    }
    // setPermissions replaces the whole set, so the existing bits are read first and kept.
    QFile::setPermissions(decoy, QFile::permissions(decoy) | QFile::ExeOwner);
    const QString path = decoyFolder + QStringLiteral(":/usr/bin:/bin");
    const QString besidePanel = QFileInfo(installed(QStringLiteral("bin/PinRelay"))).canonicalFilePath();

    EXPECT_EQ(QFileInfo(findRelayProgram(QStringLiteral("PinRelay"), installed(QStringLiteral("bin")), path))
                  .canonicalFilePath(),
              besidePanel);

    // The installed panel itself, with no override: its child is the PinRelay of the prefix.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The inherited environment may carry this override, which would bypass the lookup under test.
    environment.remove(QStringLiteral("BOARDPANEL_RELAY"));
    environment.insert(QStringLiteral("PATH"), path);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VELMORA_SIMTOKEN_DIR"), scratch.folder(QStringLiteral("tokens")));
    e2e::ChildProgram panel(installed(QStringLiteral("bin/BoardPanel")), {}, scratch.folder(QStringLiteral("run")),
                            environment);
    ASSERT_TRUE(panel.running());
    e2e::StrayGuard relay;
    QString started;
    const QString panelProgram = QFileInfo(installed(QStringLiteral("bin/BoardPanel"))).canonicalFilePath();
    // Polls until a child has a program other than the panel's own; its pid is kept for the check
    // after shutdown.
    ASSERT_TRUE(e2e::waitUntil([&] {
        for (const e2e::ChildInfo& child : e2e::childrenOf(panel.pid())) {
            // Between fork and exec the child still runs the panel's program.
            if (QFileInfo(child.program).canonicalFilePath() != panelProgram) {
                relay.pid = child.pid;
                started = child.program;
            }
        }
        return relay.pid > 0;
    })) << "the installed BoardPanel started no child";
    EXPECT_EQ(QFileInfo(started).canonicalFilePath(), besidePanel);

    ASSERT_EQ(::kill(static_cast<pid_t>(panel.pid()), SIGTERM), 0);
    EXPECT_TRUE(panel.waitForExit());
    // The bridge must not outlive the panel that started it.
    EXPECT_TRUE(e2e::waitUntil([&] { return e2e::processGone(relay.pid); }));
}
