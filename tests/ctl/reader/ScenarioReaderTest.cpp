// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/ScenarioReader.h"

#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace ctl;
using namespace std::chrono_literals;

// Feeds YAML text, and in the last tests real files, to the scenario reader and pins what comes
// out. A good text gives an optional holding the scenario, whose steps are then compared field by
// field. A bad one gives an empty optional and fills a ScenarioError with the file, the line and a
// message. The duration parser is tested first and alone, since timeouts, holds, sleeps and
// "within" limits are all written in its format. Tests that look inside a scenario assert that it
// exists first, because reading an empty optional is undefined.
TEST(Duration, Table)
{
    // An empty value means the text must be refused, which differs from a valid duration of zero.
    struct Case {
        const char *text;
        std::optional<Milliseconds> value;
    };
    // Fractions are taken for seconds only, where they come to whole milliseconds: "1.5s" is 1500
    // ms, but "1.5ms" is refused. Signs, exponents, hex and inner spaces are refused too, though a
    // general number parser might take them. "0s" is valid here, so the ban on a zero timeout
    // belongs to the scenario parser. "90000s" shows that there is an upper limit.
    const Case cases[] = {
        {"250ms", 250ms}, {"2s", 2000ms}, {"1.5s", 1500ms}, {"0s", 0ms},   {"0.25s", 250ms},
        {"60s", 60000ms}, {"", {}},       {"5", {}},        {"ms", {}},    {"s", {}},
        {"-1s", {}},      {"1.5ms", {}},  {"1e3ms", {}},    {"0x10s", {}}, {"2 s", {}},
        {"1.2.3s", {}},   {"2m", {}},     {"90000s", {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseDuration(c.text), c.value) << c.text;
    // These three texts also stand in the table above, so what the formatter writes reads back as
    // the same duration.
    EXPECT_EQ(formatDuration(250ms), "250ms");
    EXPECT_EQ(formatDuration(2000ms), "2s");
    EXPECT_EQ(formatDuration(1500ms), "1.5s");
}

TEST(ScenarioReader, EveryStepOfAGoodFile)
{
    const char *yaml = R"(name: counter counts up          # required
timeout: 20s
steps:
  - wait-digits: "00"
  - press: 1
  - press: {switch: 2, hold: 300ms}
  - wait-digits: {text: "01", within: 2s}
  - expect-digits: "4.0."
  - dip: [2, 5]
  - wait-led: off
  - expect-led: on
  - wait-led: {state: on, within: 1.5s}
  - set-port: {port: 4, value: 0xffffff00}
  - wait-port: {port: 1, mask: 0x00040000, value: 0, within: 2s}
  - expect-port: {port: 3, mask: 0xff, value: 0xc0}
  - sleep: 500ms
  - checkpoint: before-reset
  - restore: before-reset
  - restart
  - dip: []
  - expect-port: {port: 0, value: 4294967295}
)";
    ScenarioError error;
    const std::optional<Scenario> scenario = parseScenario(yaml, "good.yaml", &error);
    ASSERT_TRUE(scenario) << error.text();
    EXPECT_EQ(scenario->name, "counter counts up");
    EXPECT_EQ(scenario->timeout, 20s);
    // Fatal on a wrong count, because the checks below index up to s[17].
    ASSERT_EQ(scenario->steps.size(), 18u);
    const auto &s = scenario->steps;

    EXPECT_EQ(s[0].kind, StepKind::WaitDigits);
    EXPECT_EQ(s[0].text, "00");
    // No "within" was written, so the default wait applies. The duration field serves several
    // kinds of step: it is the limit of a wait, the hold of a press and the length of a sleep.
    EXPECT_EQ(s[0].duration, DEFAULT_WITHIN);
    EXPECT_EQ(s[0].line, 4);
    EXPECT_EQ(s[1].kind, StepKind::Press);
    EXPECT_EQ(s[1].number, 1);
    EXPECT_EQ(s[1].duration, DEFAULT_HOLD);
    EXPECT_EQ(s[2].number, 2);
    EXPECT_EQ(s[2].duration, 300ms);
    EXPECT_EQ(s[3].text, "01");
    EXPECT_EQ(s[3].duration, 2s);
    EXPECT_EQ(s[4].kind, StepKind::ExpectDigits);
    EXPECT_EQ(s[4].text, "4.0.");
    EXPECT_EQ(s[5].kind, StepKind::Dip);
    EXPECT_EQ(s[5].dips, (std::vector<int>{2, 5}));
    EXPECT_EQ(s[6].kind, StepKind::WaitLed);
    // The bare words off and on must be read as LED states, both as a single value and under
    // "state" in a map.
    EXPECT_FALSE(s[6].on);
    EXPECT_EQ(s[7].kind, StepKind::ExpectLed);
    EXPECT_TRUE(s[7].on);
    EXPECT_TRUE(s[8].on);
    EXPECT_EQ(s[8].duration, 1500ms);
    EXPECT_EQ(s[9].kind, StepKind::SetPort);
    EXPECT_EQ(s[9].port, 4);
    EXPECT_EQ(s[9].value, 0xFFFFFF00u);
    EXPECT_EQ(s[10].kind, StepKind::WaitPort);
    // 0x00040000 is bit 18 alone. The value 0 fits this mask; a value with bits outside its mask
    // is refused, as the table of bad files shows.
    EXPECT_EQ(s[10].mask, 0x00040000u);
    EXPECT_EQ(s[10].value, 0u);
    EXPECT_EQ(s[10].duration, 2s);
    EXPECT_EQ(s[11].kind, StepKind::ExpectPort);
    EXPECT_EQ(s[11].mask, 0xFFu);
    EXPECT_EQ(s[11].value, 0xC0u);
    EXPECT_EQ(s[12].kind, StepKind::Sleep);
    EXPECT_EQ(s[12].duration, 500ms);
    EXPECT_EQ(s[13].kind, StepKind::Checkpoint);
    EXPECT_EQ(s[13].text, "before-reset");
    EXPECT_EQ(s[14].kind, StepKind::Restore);
    EXPECT_EQ(s[15].kind, StepKind::Restart);
    EXPECT_EQ(s[15].line, 19);
    // An empty list is a valid step with no switch on, not a missing value. The recorder's
    // scenarios open with the same step when the switches are idle.
    EXPECT_TRUE(s[16].dips.empty());
    // Without a mask all 32 bits count. 4294967295 is 0xffffffff in decimal, the largest value a
    // port can take, so both notations and the upper bound are covered.
    EXPECT_EQ(s[17].mask, 0xFFFFFFFFu);
    EXPECT_EQ(s[17].value, 0xFFFFFFFFu);
}

TEST(ScenarioReader, DefaultTimeoutAndDigitTexts)
{
    ScenarioError error;
    // The leading space is one of the two digits and must not be trimmed. In "b.C" the point
    // belongs to the digit before it and adds nothing to the count of two; the letters keep their
    // case.
    const auto scenario = parseScenario("name: n\nsteps:\n  - expect-digits: \" -\"\n  - expect-digits: \"b.C\"\n",
                                        "x.yaml", &error);
    ASSERT_TRUE(scenario) << error.text();
    EXPECT_EQ(scenario->timeout, DEFAULT_SCENARIO_TIMEOUT);
    EXPECT_EQ(scenario->steps[0].text, " -");
    EXPECT_EQ(scenario->steps[1].text, "b.C");
}

// Each bad file: the line reported and a part of the message.
TEST(ScenarioReader, BadFilesTable)
{
    // The message is only a fragment to look for, so the wording around it may change without
    // breaking a row.
    struct Case {
        const char *yaml;
        int line;
        const char *message;
    };
    const Case cases[] = {
        {"steps:\n  - restart\n", 1, "needs a name"},
        {"name: x\n", 1, "needs steps"},
        {"name: x\nsteps: []\n", 2, "at least one step"},
        {"name: x\nsteps: restart\n", 2, "at least one step"},
        {"name: \"\"\nsteps:\n  - restart\n", 1, "must not be empty"},
        {"name: x\ncolour: red\nsteps:\n  - restart\n", 2, "unknown key \"colour\""},
        {"name: x\nname: y\nsteps:\n  - restart\n", 2, "given twice"},
        {"name: x\ntimeout: soon\nsteps:\n  - restart\n", 2, "duration"},
        {"name: x\ntimeout: 0s\nsteps:\n  - restart\n", 2, "longer than 0"},
        {"name: [a, b]\nsteps:\n  - restart\n", 1, "single value"},
        {"name: x\nsteps:\n  - jump: 1\n", 3, "unknown step \"jump\""},
        {"name: x\nsteps:\n  - reboot\n", 3, "unknown step \"reboot\""},
        {"name: x\nsteps:\n  - press: 1\n    dip: [1]\n", 3, "one key"},
        {"name: x\nsteps:\n  - press: 5\n", 3, "out of range (1 to 4)"},
        {"name: x\nsteps:\n  - press: 0\n", 3, "out of range"},
        {"name: x\nsteps:\n  - press: one\n", 3, "must be a number"},
        {"name: x\nsteps:\n  - press: {switch: 2, hold: long}\n", 3, "duration"},
        {"name: x\nsteps:\n  - press: {switch: 2, held: 1s}\n", 3, "unknown key \"held\" in press"},
        {"name: x\nsteps:\n  - press: {hold: 1s}\n", 3, "needs \"switch\""},
        {"name: x\nsteps:\n  - press: [1]\n", 3, "single value"},
        {"name: x\nsteps:\n  - dip: 3\n", 3, "list of the DIP switches"},
        {"name: x\nsteps:\n  - dip: [1,\n      9]\n", 4, "out of range (1 to 8)"},
        {"name: x\nsteps:\n  - dip: [2, 2]\n", 3, "given twice"},
        {"name: x\nsteps:\n  - wait-digits: \"123\"\n", 3, "two digits"},
        {"name: x\nsteps:\n  - wait-digits: \"0\"\n", 3, "two digits"},
        {"name: x\nsteps:\n  - wait-digits: \"0G\"\n", 3, "two digits"},
        {"name: x\nsteps:\n  - wait-digits: \".0\"\n", 3, "two digits"},
        {"name: x\nsteps:\n  - expect-digits: {text: \"00\"}\n", 3, "single value"},
        {"name: x\nsteps:\n  - wait-digits: {text: \"00\", within: 2}\n", 3, "duration"},
        {"name: x\nsteps:\n  - wait-led: maybe\n", 3, "on or off"},
        {"name: x\nsteps:\n  - expect-led: {state: on}\n", 3, "single value"},
        {"name: x\nsteps:\n  - set-port: {port: 5, value: 0}\n", 3, "out of range (0 to 4)"},
        {"name: x\nsteps:\n  - set-port: {port: 1}\n", 3, "needs \"value\""},
        {"name: x\nsteps:\n  - set-port: {port: 1, value: 0x1ffffffff}\n", 3, "out of range"},
        {"name: x\nsteps:\n  - set-port: {port: 1, value: -1}\n", 3, "must be a number"},
        {"name: x\nsteps:\n  - set-port: 4\n", 3, "takes a map"},
        {"name: x\nsteps:\n  - set-port: {port: 2,\n      value: 39321}\n", 4, "would end PinRelay"},
        {"name: x\nsteps:\n  - wait-port: {port: 1, mask: 0xff, value: 0x100}\n", 3, "outside the mask"},
        {"name: x\nsteps:\n  - expect-port: {port: 1, value: 1, within: 1s}\n", 3, "unknown key \"within\""},
        {"name: x\nsteps:\n  - sleep: forever\n", 3, "duration"},
        {"name: x\nsteps:\n  - checkpoint: \"\"\n", 3, "checkpoint name"},
        {"name: x\nsteps:\n  - restore:\n", 3, "restore needs a value"},
        {"name: x\nsteps:\n  - press:\n  - restart\n", 3, "press needs a value"},
        {"name: x\nsteps:\n  - restart: now\n", 3, "takes no value"},
        {"name: x\nsteps:\n  - press: 1\n  - [1, 2]\n", 4, "one key"},
        {"name: x\nsteps:\n  - screenshot:\n", 3, "screenshot needs a value"},
        {"name: x\nsteps:\n  - screenshot: \"\"\n", 3, "needs a file name"},
        {"name: x\nsteps:\n  - expect-screenshot: {tolerance: 1%}\n", 3, "needs \"reference\""},
        {"name: x\nsteps:\n  - expect-screenshot: {reference: a.png, tolerance: 0.1}\n", 3, "0% to 100%"},
        {"name: x\nsteps:\n  - expect-screenshot: {reference: a.png, tolerance: 101%}\n", 3, "0% to 100%"},
        {"name: x\nsteps:\n  - expect-screenshot: {reference: a.png, tolerance: 0.00001%}\n", 3, "0% to 100%"},
        {"name: x\nsteps:\n  - expect-screenshot: {reference: a.png, tolerance: -1%}\n", 3, "0% to 100%"},
        {"name: x\nsteps:\n  - expect-screenshot: {reference: a.png, tolerance: 1.%}\n", 3, "0% to 100%"},
        {"name: x\nsteps:\n  - expect-screenshot: {reference: a.png, size: 1}\n", 3, "unknown key \"size\""},
        {"name: x\nsteps:\n  - press: {switch: 1\n", 4, ""},
        {"name: x\nsteps:\n  - wait-serial: \"\"\n", 3, "at least one byte"},
        {"name: x\nsteps:\n  - send-serial: 'a\\qb'\n", 3, "a backslash must begin"},
        {"name: x\nsteps:\n  - expect-serial: {text: a}\n", 3, "single value"},
        {"name: x\nsteps:\n  - send-serial: {text: a}\n", 3, "single value"},
        {"name: x\nsteps:\n  - wait-serial: {text: a, within: soon}\n", 3, "duration"},
        {"name: x\nsteps:\n  - wait-serial: {txt: a}\n", 3, "unknown key \"txt\""},
        {"name: x\nsteps:\n  - wait-serial: [a]\n", 3, "single value"},
        {"name: x\nsteps:\n  - send-serial:\n", 3, "send-serial needs a value"},
        {"- just\n- a list\n", 1, "a scenario is a map"},
        {"", 0, "holds no scenario"},
        {"# only a comment\n", 0, "holds no scenario"},
    };
    for (const Case &c : cases) {
        // The rows have no names, so a failure is told apart by printing its YAML.
        SCOPED_TRACE(c.yaml);
        // A fresh error for each row, so a line or message left by the row before cannot make this
        // one pass.
        ScenarioError error;
        EXPECT_FALSE(parseScenario(c.yaml, "bad.yaml", &error));
        EXPECT_EQ(error.file, "bad.yaml");
        EXPECT_EQ(error.line, c.line) << error.text();
        EXPECT_NE(error.what.find(c.message), std::string::npos) << error.text();
        EXPECT_EQ(error.text().rfind("bad.yaml:" + std::to_string(c.line) + ": ", 0), 0u) << error.text();
    }
}

// Serial texts are exact bytes: YAML's own escapes, and \xhh and \\ of ours for any byte.
TEST(ScenarioReader, SerialSteps)
{
    const char *yaml = R"(name: s
steps:
  - wait-serial: "READY"
  - wait-serial: {text: "line one\nline two", within: 250ms}
  - expect-serial: 'raw \xff\x00 and \\'
  - send-serial: "echo hi\n"
  - send-serial: 'echo hi\x0a'
)";
    ScenarioError error;
    const std::optional<Scenario> scenario = parseScenario(yaml, "serial.yaml", &error);
    ASSERT_TRUE(scenario) << error.text();
    const auto &s = scenario->steps;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0].kind, StepKind::WaitSerial);
    EXPECT_EQ(s[0].text, "READY");
    EXPECT_EQ(s[0].duration, DEFAULT_WITHIN);
    EXPECT_EQ(s[1].text, "line one\nline two");
    EXPECT_EQ(s[1].duration, 250ms);
    EXPECT_EQ(s[2].kind, StepKind::ExpectSerial);
    // The length is needed because of the zero byte: without it the string would end after "raw
    // \xff", at 5 bytes instead of 12.
    EXPECT_EQ(s[2].text, std::string("raw \xff\0 and \\", 12));
    EXPECT_EQ(s[3].kind, StepKind::SendSerial);
    EXPECT_EQ(s[3].text, "echo hi\n");
    EXPECT_EQ(s[4].text, "echo hi\n");
    // The description turns unprintable bytes back into \xhh and doubles the backslash. A newline
    // becomes \x0a, so a step's description stays on one line.
    EXPECT_EQ(s[2].describe(), "expect-serial \"raw \\xff\\x00 and \\\\\"");
    EXPECT_EQ(s[1].describe(), "wait-serial \"line one\\x0aline two\" within 250ms");
}

TEST(ScenarioReader, PicturesLieBesideTheScenarioAndTolerancesAreShares)
{
    const char *yaml = "name: p\nsteps:\n  - screenshot: shots/now.png\n  - expect-screenshot: ref.png\n"
                       "  - expect-screenshot: {reference: /abs/ref.png, tolerance: 0.1%}\n"
                       "  - expect-screenshot: {reference: r.png, tolerance: 100%}\n"
                       "  - expect-screenshot: {reference: r.png, tolerance: 0.0001%}\n"
                       "  - expect-screenshot: {reference: r.png, tolerance: 0}\n";
    ScenarioError error;
    // The path is never opened here; its folder, cases/ui, is what relative picture paths are
    // joined to.
    const auto nested = parseScenario(yaml, "cases/ui/p.yaml", &error);
    ASSERT_TRUE(nested) << error.text();
    ASSERT_EQ(nested->steps.size(), 6u);
    EXPECT_EQ(nested->steps[0].kind, StepKind::Screenshot);
    EXPECT_EQ(nested->steps[0].file, "cases/ui/shots/now.png");
    // The description shows the path as the scenario wrote it, while the file field holds the
    // joined one.
    EXPECT_EQ(nested->steps[0].describe(), "screenshot shots/now.png");
    EXPECT_EQ(nested->steps[1].kind, StepKind::ExpectScreenshot);
    EXPECT_EQ(nested->steps[1].file, "cases/ui/ref.png");
    EXPECT_EQ(nested->steps[1].tolerance, 0u);
    EXPECT_EQ(nested->steps[2].file, "/abs/ref.png");
    // Tolerances are whole millionths: 0.1% is 1000, 100% is 1000000, and 0.0001% is 1, the
    // smallest share above zero. Anything finer, such as 0.00001%, is refused rather than rounded
    // to 0. A plain 0 needs no percent sign, but 0.1 without one is an error.
    EXPECT_EQ(nested->steps[2].tolerance, 1000u);
    EXPECT_EQ(nested->steps[2].describe(), "expect-screenshot /abs/ref.png tolerance 0.1%");
    EXPECT_EQ(nested->steps[3].tolerance, 1000000u);
    EXPECT_EQ(nested->steps[4].tolerance, 1u);
    EXPECT_EQ(nested->steps[5].tolerance, 0u);
    // A scenario in the current folder keeps the path as written.
    const auto here = parseScenario(yaml, "p.yaml", &error);
    ASSERT_TRUE(here) << error.text();
    EXPECT_EQ(here->steps[0].file, "shots/now.png");
}

TEST(ScenarioReader, FilesAreReadWithTheirPathInMessages)
{
    testsupport::TemporaryDirectory dir("scenario-files");
    ASSERT_TRUE(dir.valid());
    const std::string good = dir.file("good.yaml");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // reader opens the file.
    std::ofstream(good) << "name: from a file\nsteps:\n  - sleep: 1s\n";
    ScenarioError error;
    const std::optional<Scenario> scenario = readScenarioFile(good, &error);
    ASSERT_TRUE(scenario) << error.text();
    EXPECT_EQ(scenario->file, good);

    const std::string bad = dir.file("bad.yaml");
    std::ofstream(bad) << "name: x\nsteps:\n  - sleep: 1s\n  - press: 9\n";
    EXPECT_FALSE(readScenarioFile(bad, &error));
    // The whole message is compared here, with the full path in front. The press is the fourth
    // line of the file.
    EXPECT_EQ(error.text(), bad + ":4: press 9 is out of range (1 to 4)");

    EXPECT_FALSE(readScenarioFile(dir.file("missing.yaml"), &error));
    EXPECT_EQ(error.line, 0);
    EXPECT_NE(error.what.find("cannot read"), std::string::npos);
}

TEST(ScenarioReader, ShippedExamplesAreValid)
{
    // The reader judges only the form of a scenario and runs nothing, so the example under
    // "failing" must parse like the others. A new example is covered only once its name is added
    // to this list.
    for (const char *name : {"counter", "dip", "led", "checkpoint", "failing/wrong-count"}) {
        ScenarioError error;
        EXPECT_TRUE(readScenarioFile(std::string(EXAMPLES_DIR) + "/" + name + ".yaml", &error)) << error.text();
    }
}

} // namespace
