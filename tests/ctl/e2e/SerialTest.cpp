// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl and the firmware's serial line, against BoardSim running the serial_chat test image: a
// scenario that waits for the boot text, talks to the firmware, sees bytes that are not UTF-8, a
// flood and a restart; a failing serial step in the text and JUnit reports; the terminal view that
// shows the line, sends a typed line and records both as a scenario that replays.

#include "tests/ctl/e2e/CtlFixture.h"
#include "tests/ctl/e2e/TmuxSession.h"

#include <QFile>
#include <QXmlStreamReader>

#include <thread>

namespace {

using namespace ctltest;
using testsupport::ChildProcess;

const std::string CHAT_ELF = std::string(MACHINE_IMAGES_DIR) + "/serial_chat.elf";

class SerialTest : public CtlTest
{
protected:
    std::unique_ptr<testsupport::BoardSimProcess> startChat()
    {
        auto sim = std::make_unique<testsupport::BoardSimProcess>(tokens, dir.folder("sim"),
                                                                  std::vector<std::string>{"--firmware", CHAT_ELF});
        EXPECT_TRUE(sim->ready());
        // The boot text is out before any client (it may come before "ready" too): the
        // simulation keeps it for the first one.
        for (int i = 0; i < 200 && sim->trace().text().find("serial READY") == std::string::npos; ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_NE(sim->trace().text().find("serial READY"), std::string::npos) << sim->trace().text();
        return sim;
    }
    std::string scenario(const std::string &name, const std::string &steps)
    {
        const std::string path = dir.file(name);
        std::ofstream(path) << "name: " << name << "\ntimeout: 90s\nsteps:\n" << steps;
        return path;
    }
};

TEST_F(SerialTest, AScenarioTalksToTheFirmware)
{
    auto sim = startChat();
    const std::string file = scenario("chat.yaml", R"(  - wait-serial: "READY\r\n"
  - send-serial: "echo hello board\n"
  - wait-serial: "hello board\r\n"
  - send-serial: "bytes\n"
  - wait-serial: '\xff\xfe\x00raw\xc3\x0d\x0a'
  - send-serial: "flood 3000\n"
  - wait-serial: {text: "flood 0000002999 abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMN\r\nflood done\r\n", within: 60s}
  - restart
  - wait-serial: {text: "READY\r\n", within: 20s}
  - send-serial: "partial\n"
  - wait-serial: "no line end yet"
)");
    ChildProcess run(boardctl({"run", file}));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.out().waitForExactLine("1 passed, 0 failed", RUN_DEADLINE)) << run.out().text() << run.err().text();
    EXPECT_EQ(run.waitExit(30s), 0) << run.err().text();
    EXPECT_TRUE(run.out().waitForText("ok    " + file + ":10: wait-serial \"flood 0000002999", 1s)) << run.out().text();
    // The firmware read every line whole and once: none came back as unknown.
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.UART_0.DataIn str:partial").empty());
    EXPECT_EQ(sim->trace().text().find("serial ? "), std::string::npos) << sim->trace().text();
}

TEST_F(SerialTest, AFailingSerialStepShowsWhatCameInTheReports)
{
    auto sim = startChat();
    const std::string report = dir.file("report.xml");
    const std::string file = scenario("wrong.yaml", R"(  - send-serial: "bytes\n"
  - wait-serial: "raw"
  - wait-serial: {text: "READY", within: 500ms}
)");
    ChildProcess run(boardctl({"run", "--junit", report, file}));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.out().waitForExactLine("0 passed, 1 failed", RUN_DEADLINE)) << run.out().text() << run.err().text();
    EXPECT_EQ(run.waitExit(30s), 1);
    EXPECT_TRUE(run.out().waitForText("expected: serial text \"READY\" within 500ms", 1s)) << run.out().text();
    EXPECT_TRUE(run.out().waitForText("seen:     the last 3 bytes that came: \"\\xc3\\x0d\\x0a\"", 1s))
        << run.out().text();

    QFile xmlFile(QString::fromStdString(report));
    ASSERT_TRUE(xmlFile.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&xmlFile);
    QString failureText;
    QString systemOut;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("failure"))
            failureText = xml.readElementText();
        else if (xml.name() == QLatin1String("system-out"))
            systemOut = xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_TRUE(failureText.contains(QLatin1String("the last 3 bytes that came"))) << failureText.toStdString();
    // The serial text of the last seconds, escaped where it is not UTF-8, beside the bridge's lines.
    EXPECT_TRUE(systemOut.contains(QLatin1String("serial line, the last 5 s:\n"))) << systemOut.toStdString();
    EXPECT_TRUE(systemOut.contains(QLatin1String("\\xff\\xfe\\x00raw\\xc3\n"))) << systemOut.toStdString();
}

TEST_F(SerialTest, WithoutFirmwareASendSaysWhy)
{
    auto sim = startSim();
    const std::string file = scenario("none.yaml", "  - send-serial: \"hello\\n\"\n");
    ChildProcess run(boardctl({"run", file}));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.out().waitForExactLine("0 passed, 1 failed", RUN_DEADLINE)) << run.out().text() << run.err().text();
    EXPECT_EQ(run.waitExit(30s), 1);
    EXPECT_TRUE(run.out().waitForText("seen:     the simulation runs no firmware to take serial input", 1s))
        << run.out().text();
}

TEST_F(SerialTest, WatchShowsTheLineSendsWhatIsTypedAndRecordsIt)
{
    if (!haveCommand("tmux"))
        GTEST_SKIP() << "tmux not installed";
    auto sim = startChat();
    const std::string recording = dir.file("watched.yaml");
    std::ofstream(dir.file("watch.sh")) << "cd '" << work << "'\n"
                                        << "VELMORA_SIMTOKEN_DIR='" << tokens << "' '" << BOARDCTL_PATH
                                        << "' watch --record '" << recording << "'\necho \"exit=$?\"\nsleep 120\n";
    TmuxSession tmux(dir.file("tmux.sock"), "sh " + dir.file("watch.sh"));
    ASSERT_TRUE(tmux.started());
    // The boot text the simulation kept, among the last lines.
    ASSERT_TRUE(tmux.waitForScreen("\n  READY")) << tmux.screen();
    tmux.keys(":");
    // While a line is typed, digits are text, not switches.
    tmux.keys("'echo 1 hello watch'");
    ASSERT_TRUE(tmux.waitForScreen("serial> echo 1 hello watch_")) << tmux.screen();
    tmux.keys("Enter");
    EXPECT_TRUE(tmux.waitForScreen("\n  1 hello watch")) << tmux.screen();
    EXPECT_EQ(sim->trace().text().find("posted HARDWARE.FGPIO_0.DigitalIn"), std::string::npos);
    tmux.keys("q");
    ASSERT_TRUE(tmux.waitForScreen("exit=0")) << tmux.screen();

    const std::string yaml = readFile(recording);
    EXPECT_NE(yaml.find("  - send-serial: 'echo 1 hello watch\\x0a'\n"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("  - wait-serial: '1 hello watch'\n"), std::string::npos) << yaml;
    // The recording replays against the same firmware.
    ChildProcess replay(boardctl({"run", recording}));
    ASSERT_TRUE(replay.started());
    EXPECT_TRUE(replay.out().waitForExactLine("1 passed, 0 failed", RUN_DEADLINE)) << replay.out().text() << yaml;
    EXPECT_EQ(replay.waitExit(30s), 0);
}

} // namespace
