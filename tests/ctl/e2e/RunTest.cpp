// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl run: the shipped examples against a BoardSim of its own, a failing scenario with its
// JUnit report, the trace of a run read back by GTKWave's tools, and the exit codes.

#include "tests/board/VcdText.h"
#include "tests/ctl/e2e/CtlFixture.h"

#include <QFile>
#include <QXmlStreamReader>

#include <algorithm>
#include <filesystem>

namespace {

using namespace ctltest;
using testsupport::ChildProcess;

// Runs boardctl run as a child process and checks its exit codes: 0 when all scenarios pass, 1
// when one fails, 2 for usage or scenario errors and 3 when no simulation is found. Some tests let
// boardctl start its own simulation, one starts a BoardSim itself and drives it by console, and
// the error cases need none. Results are read from the child's output, the JUnit report, the VCD
// trace or the simulation's console, usually by waiting for a summary line before checking the
// exit code.
std::vector<std::string> shippedExamples()
{
    std::vector<std::string> files;
    // The iterator does not descend, so the scenario under failing/, which is meant to fail, stays
    // out of the list.
    for (const auto &entry : std::filesystem::directory_iterator(EXAMPLES_DIR))
        if (entry.path().extension() == ".yaml")
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting gives the same run order on every machine.
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(CtlTest, ShippedExamplesPassAgainstTheirOwnSimulation)
{
    std::vector<std::string> arguments{"run", "--start-sim", "--vcd", dir.file("run.vcd")};
    const std::vector<std::string> examples = shippedExamples();
    // Guards against a wrong or emptied examples folder, where the run would have little or
    // nothing to prove.
    ASSERT_GE(examples.size(), 4u);
    arguments.insert(arguments.end(), examples.begin(), examples.end());
    ChildProcess run(boardctl(arguments));
    ASSERT_TRUE(run.started());
    // The expected count comes from the folder, so a new example needs no change here.
    const std::string summary = std::to_string(examples.size()) + " passed, 0 failed";
    EXPECT_TRUE(run.out().waitForExactLine(summary, RUN_DEADLINE)) << run.out().text() << run.err().text();
    EXPECT_EQ(run.waitExit(30s), 0) << run.err().text();
    EXPECT_TRUE(run.out().linesStartingWith("  FAIL").empty()) << run.out().text();
    // Its simulation and token directory are gone with it.
    EXPECT_TRUE(std::filesystem::is_empty(tokens));

    // The checks above have already run by now; without the GTKWave tools only the read-back is
    // skipped.
    if (!haveCommand("vcd2fst") || !haveCommand("fst2vcd"))
        GTEST_SKIP() << "vcd2fst/fst2vcd (gtkwave) not installed: the trace is not read back";
    const std::string fst = dir.file("run.fst");
    ASSERT_EQ(std::system(("vcd2fst '" + dir.file("run.vcd") + "' '" + fst + "' >/dev/null 2>&1").c_str()), 0);
    const vcdtest::Vcd trace = vcdtest::parseVcd(commandOutput("fst2vcd '" + fst + "' 2>/dev/null"));
    // Tact switch 1 went down and up, the DIP value 0x48 was set, the digits showed "3", the LED blinked.
    const auto tact1 = vcdtest::valuesOf(trace, "tact1");
    EXPECT_NE(std::find(tact1.begin(), tact1.end(), "1"), tact1.end());
    EXPECT_NE(std::find(tact1.begin(), tact1.end(), "0"), tact1.end());
    const auto dip = vcdtest::valuesOf(trace, "dip");
    // 0x48 is 01001000 in binary; the VCD value comes without its leading zero.
    EXPECT_NE(std::find(dip.begin(), dip.end(), "1001000"), dip.end());
    const auto right = vcdtest::valuesOf(trace, "digit_right");
    // 1001111 is 0x4f, the segments a, b, c, d and g, which form a "3".
    EXPECT_NE(std::find(right.begin(), right.end(), "1001111"), right.end());
    const auto led = vcdtest::valuesOf(trace, "led");
    // Two lit values in the list of changes mean the LED went off in between, so a LED that is
    // simply on does not pass.
    EXPECT_GE(std::count(led.begin(), led.end(), "1"), 2);
    const auto in0 = vcdtest::valuesOf(trace, "fgpio0_in");
    // The level of port 0 while tact switch 1 is held: bit 4 is low, against 0xffffff3f at rest.
    EXPECT_NE(std::find(in0.begin(), in0.end(), vcdtest::bits(0xFFFFFF2Fu)), in0.end());
}

TEST_F(CtlTest, FailingScenarioIsReportedInJUnit)
{
    const std::string report = dir.file("report.xml");
    ChildProcess run(boardctl({"run", "--start-sim", "--junit", report, example("failing/wrong-count.yaml")}));
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.out().waitForExactLine("0 passed, 1 failed", RUN_DEADLINE)) << run.out().text() << run.err().text();
    EXPECT_EQ(run.waitExit(30s), 1);
    EXPECT_TRUE(run.out().waitForText("expected: digits \"02\" within 1s", 1s)) << run.out().text();
    // The text report pads "seen:" to line up with "expected:"; the JUnit text checked below has a
    // single space.
    EXPECT_TRUE(run.out().waitForText("seen:     digits \"01\"", 1s)) << run.out().text();

    QFile file(QString::fromStdString(report));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int testcases = 0;
    QString suitesFailures;
    QString testcaseName;
    QString failureMessage;
    QString failureText;
    QString systemOut;
    // Each variable keeps the last element seen, which is enough because exactly one testcase is
    // expected. readElementText also moves the reader past the element's end.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("testsuites")) {
            suitesFailures = xml.attributes().value(QLatin1String("failures")).toString();
        } else if (xml.name() == QLatin1String("testcase")) {
            ++testcases;
            testcaseName = xml.attributes().value(QLatin1String("name")).toString();
        } else if (xml.name() == QLatin1String("failure")) {
            failureMessage = xml.attributes().value(QLatin1String("message")).toString();
            failureText = xml.readElementText();
        } else if (xml.name() == QLatin1String("system-out")) {
            systemOut = xml.readElementText();
        }
    }
    // atEnd() is also true after a parse error, so a broken report would otherwise look like one
    // that merely ended early.
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(testcases, 1);
    EXPECT_EQ(suitesFailures, QLatin1String("1"));
    EXPECT_EQ(testcaseName, QLatin1String("counter skips a number"));
    // The message leads with file and line of the failing step, so a CI page points straight at
    // it.
    EXPECT_TRUE(failureMessage.contains(QLatin1String("wrong-count.yaml:10: wait-digits"))) << failureMessage.toStdString();
    EXPECT_TRUE(failureText.contains(QLatin1String("expected: digits \"02\" within 1s"))) << failureText.toStdString();
    EXPECT_TRUE(failureText.contains(QLatin1String("seen: digits \"01\""))) << failureText.toStdString();
    // The lines of the last seconds: the press of "1" and the right digit turning to "1".
    EXPECT_TRUE(systemOut.contains(QLatin1String("IN:0:$ffffff2f"))) << systemOut.toStdString();
    EXPECT_TRUE(systemOut.contains(QLatin1String("3:$fffffff9"))) << systemOut.toStdString();
}

TEST_F(CtlTest, ScenarioErrorsStopTheRunBeforeAnythingRuns)
{
    const std::string bad = dir.file("bad.yaml");
    // The misspelt step, wait-digit for wait-digits, is on the fourth line of this text, which is
    // the line number the error must name.
    std::ofstream(bad) << "name: typo\nsteps:\n  - press: 1\n  - wait-digit: \"01\"\n";
    // The valid scenario comes first: it must not start either, since all files are checked before
    // the first one runs.
    ChildProcess run(boardctl({"run", "--start-sim", example("counter.yaml"), bad}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(60s), 2);
    EXPECT_TRUE(run.err().waitForExactLine(bad + ":4: unknown step \"wait-digit\"", 5s)) << run.err().text();
    // Without waiting for the end of the stream, the empty comparison could pass just because
    // nothing had been read yet.
    EXPECT_TRUE(run.out().waitForEnd(5s));
    EXPECT_EQ(run.out().text(), "");
}

TEST_F(CtlTest, UsageErrorsExitWithTwo)
{
    // In order: no command, an unknown one, run without a scenario, an option without its value,
    // trace without a target file, a timeout that is no duration, and an option list does not
    // take.
    for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
             {}, {"fly"}, {"run"}, {"run", "--junit"}, {"trace"}, {"run", "--connect-timeout", "soon", "x.yaml"},
             {"list", "--vcd", "x"}}) {
        ChildProcess run(boardctl(arguments));
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.waitExit(30s), 2) << ::testing::PrintToString(arguments);
        EXPECT_TRUE(run.err().waitForText("usage: boardctl", 5s)) << run.err().text();
    }
}

TEST_F(CtlTest, AProcessIdThatIsNoNumberIsAUsageError)
{
    testsupport::ChildSpec launch = boardctl({"run", example("counter.yaml")});
    // The fixture's launch settings take this variable out of the environment, so it is set here
    // on purpose. "12x" starts with digits: a parser that stops at the first bad character would
    // accept it as 12.
    launch.environment["VELMORA_SIM_PID"] = "12x";
    ChildProcess run(launch);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(30s), 2);
    EXPECT_TRUE(run.err().waitForLine("boardctl: VELMORA_SIM_PID=\"12x\" is not a process id", 5s)) << run.err().text();
}

TEST_F(CtlTest, NoSimulationWithinTheConnectTimeoutExitsWithThree)
{
    // No --start-sim and an empty token directory, so there is nothing to connect to and the
    // timeout has to run out.
    ChildProcess run(boardctl({"run", "--connect-timeout", "1s", example("counter.yaml")}));
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.waitExit(60s), 3);
    EXPECT_TRUE(run.err().waitForExactLine("boardctl: no simulation found within 1s", 5s)) << run.err().text();
}

TEST_F(CtlTest, RunsAgainstTheSimulationThatIsRunning)
{
    auto sim = startSim();
    // Without firmware the board shows what the console says.
    const std::string scenario = dir.file("console.yaml");
    // The first step waits for the digits, so the inputs after it are posted only once the console
    // commands below have taken effect.
    std::ofstream(scenario) << "name: console digits\ntimeout: 30s\nsteps:\n"
                               "  - wait-digits: {text: \"4.2\", within: 20s}\n"
                               "  - set-port: {port: 2, value: 0x1234}\n"
                               "  - dip: [1]\n"
                               "  - press: 4\n";
    ChildProcess run(boardctl({"run", scenario}));
    ASSERT_TRUE(run.started());
    // Holds the console commands back until the simulation reports this endpoint, the sign that
    // boardctl has connected.
    ASSERT_FALSE(sim->waitFor("created HARDWARE.FGPIO_4.DigitalOut").empty()) << run.err().text();
    // Inverted, 0x19 gives 0xe6, a "4" with its decimal point, and 0xa4 gives 0x5b, a "2":
    // together "4.2".
    sim->command("out 2 0xffffff19");
    sim->command("out 3 0xffffffa4");
    EXPECT_TRUE(run.out().waitForExactLine("1 passed, 0 failed", RUN_DEADLINE)) << run.out().text() << run.err().text();
    EXPECT_EQ(run.waitExit(30s), 0);
    // The console prints decimal: 4660 is 0x1234, and 4294967167 is 0xffffff7f, where DIP switch 1
    // pulls bit 7 low.
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_2.DigitalIn u32:4 u32:4660").empty());
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_4.DigitalIn u32:4 u32:4294967167").empty());
    // "4" is active high: pressed, then released.
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:4294967231").empty());
    // Pressed is 0xffffffbf and released 0xffffff3f, so the press raises bit 7, while tact switch
    // 1 pulls its bit low.
    EXPECT_FALSE(sim->waitFor("posted HARDWARE.FGPIO_0.DigitalIn u32:4 u32:4294967103").empty());
}

} // namespace
