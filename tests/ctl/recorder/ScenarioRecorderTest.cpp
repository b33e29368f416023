// SPDX-License-Identifier: GPL-3.0-or-later
// The recorder against events with known times: presses with their hold times, DIP sets, the
// display it settled to after each action, what does not settle left out, checkpoints, and a
// recording of nothing; every recording is a scenario the reader takes.
#include "ctl/ScenarioReader.h"
#include "board/ScenarioRecorder.h"
#include "board/SessionStepLine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace ctl;
using board::ScenarioRecorder;
using namespace std::chrono_literals;
using Clock = ScenarioRecorder::Clock;

const Clock::time_point T0 = Clock::time_point() + 1000s;

board::PortEvent out(int port, std::uint32_t value)
{
    return {port, board::Direction::Out, value};
}
board::PortEvent in(int port, std::uint32_t value)
{
    return {port, board::Direction::In, value};
}

// Digits "00", LED off, switches idle.
ScenarioRecorder idleRecorder()
{
    std::array<std::optional<std::uint32_t>, board::PORT_COUNT> outputs{};
    outputs[1] = 0xFFFFFFFFu;
    outputs[2] = 0xFFFFFFC0u;
    outputs[3] = 0xFFFFFFC0u;
    return ScenarioRecorder("recorded", board::INITIAL_INPUTS, outputs, T0);
}

Scenario parsed(const std::string &yaml)
{
    ScenarioError error;
    std::optional<Scenario> scenario = parseScenario(yaml, "recorded.yaml", &error);
    EXPECT_TRUE(scenario) << error.text() << "\n" << yaml;
    return scenario ? *scenario : Scenario{};
}

std::vector<std::string> describe(const Scenario &scenario)
{
    std::vector<std::string> steps;
    for (const Step &step : scenario.steps)
        steps.push_back(step.describe());
    return steps;
}

} // namespace

TEST(ScenarioRecorder, ARecordingOfNothingIsAValidScenario)
{
    ScenarioRecorder recorder = idleRecorder();
    const Scenario scenario = parsed(recorder.yaml(T0 + 3s));
    EXPECT_EQ(scenario.name, "recorded");
    EXPECT_GE(scenario.timeout, 60s);
    EXPECT_EQ(describe(scenario), std::vector<std::string>{"dip []"});
}

TEST(ScenarioRecorder, PressesWithHoldTimesAndTheDisplayTheySettledTo)
{
    ScenarioRecorder recorder = idleRecorder();
    // Switch 1 (active low, bit 4) held 123 ms; the right digit turns to "1" 40 ms after.
    recorder.portEvent(in(0, 0xFFFFFF2Fu), T0 + 1s);
    recorder.portEvent(out(3, 0xFFFFFFF9u), T0 + 1040ms);
    recorder.portEvent(in(0, 0xFFFFFF3Fu), T0 + 1123ms);
    // DIP 2 and 5 on (bits 6 and 3 low).
    recorder.portEvent(in(4, 0xFFFFFFB7u), T0 + 4s);
    // Switch 3 (active high, bit 6) held 4 ms: at least 10 ms; the LED goes on.
    recorder.portEvent(in(0, 0xFFFFFF7Fu), T0 + 7s);
    recorder.portEvent(in(0, 0xFFFFFF3Fu), T0 + 7004ms);
    recorder.portEvent(out(1, 0xFFFBFFFFu), T0 + 7200ms);
    // Unchanged DIP echoes make no step.
    recorder.portEvent(in(4, 0xFFFFFFB7u), T0 + 9s);
    const Scenario scenario = parsed(recorder.yaml(T0 + 10s));
    const std::vector<std::string> expected{
        "dip []",
        "press 1 hold 120ms",
        "wait-digits \"01\" within 5s",
        "wait-led off within 5s",
        "dip [2, 5]",
        "wait-digits \"01\" within 5s",
        "wait-led off within 5s",
        "press 3 hold 10ms",
        "wait-digits \"01\" within 5s",
        "wait-led on within 5s",
    };
    EXPECT_EQ(describe(scenario), expected);
}

TEST(ScenarioRecorder, WhatDoesNotSettleIsLeftOutWithAComment)
{
    ScenarioRecorder recorder = idleRecorder();
    // DIP 1 goes on at 1 s. The LED blinks every 500 ms from before that to the end; the digits
    // count every 300 ms for 3 s, then stop.
    std::vector<std::pair<Clock::time_point, board::PortEvent>> events{{T0 + 1s, in(4, 0xFFFFFF7Fu)}};
    for (int i = 0; i < 20; ++i)
        events.push_back({T0 + 500ms * i + 1ms, out(1, i % 2 ? 0xFFFFFFFFu : 0xFFFBFFFFu)});
    for (int i = 1; i <= 10; ++i)
        events.push_back({T0 + 1s + 300ms * i, out(3, 0xFFFFFF00u | (i % 2 ? 0xF9u : 0xC0u))});
    std::stable_sort(events.begin(), events.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    for (const auto &[at, event] : events)
        recorder.portEvent(event, at);
    const std::string yaml = recorder.yaml(T0 + 10s);
    EXPECT_NE(yaml.find("# the LED did not stand still"), std::string::npos) << yaml;
    EXPECT_NE(yaml.find("# the digits did not stand still"), std::string::npos) << yaml;
    EXPECT_EQ(describe(parsed(yaml)), (std::vector<std::string>{"dip []", "dip [1]"}));

    // Two presses in quick succession: the first one's display had no time to settle.
    ScenarioRecorder quick = idleRecorder();
    quick.portEvent(in(0, 0xFFFFFF2Fu), T0 + 1s);
    quick.portEvent(in(0, 0xFFFFFF3Fu), T0 + 1100ms);
    quick.portEvent(out(3, 0xFFFFFFF9u), T0 + 1150ms);
    quick.portEvent(in(0, 0xFFFFFF2Fu), T0 + 1300ms);
    quick.portEvent(in(0, 0xFFFFFF3Fu), T0 + 1400ms);
    quick.portEvent(out(3, 0xFFFFFFA4u), T0 + 1450ms);
    const std::vector<std::string> expected{"dip []", "press 1 hold 100ms", "press 1 hold 100ms",
                                            "wait-digits \"02\" within 5s", "wait-led off within 5s"};
    EXPECT_EQ(describe(parsed(quick.yaml(T0 + 5s))), expected);
}

TEST(ScenarioRecorder, StartingSwitchesCheckpointsAndAHeldSwitch)
{
    std::array<std::uint32_t, board::PORT_COUNT> inputs = board::INITIAL_INPUTS;
    inputs[board::DIP_PORT] = 0xFFFFFF7Eu; // DIP 1 and 8 on
    ScenarioRecorder recorder("with \"quotes\"", inputs, {}, T0);
    recorder.checkpoint("before", T0 + 1s);
    recorder.restore("before", T0 + 2s);
    recorder.restart(T0 + 3s);
    recorder.portEvent(in(0, 0xFFFFFFBFu), T0 + 4s); // switch 4 down, never released
    const Scenario scenario = parsed(recorder.yaml(T0 + 4250ms));
    EXPECT_EQ(scenario.name, "with \"quotes\"");
    const std::vector<std::string> expected{"dip [1, 8]", "checkpoint before", "restore before", "restart",
                                            "press 4 hold 250ms"};
    EXPECT_EQ(describe(scenario), expected);
}

// Fed the bridge's lines as they come, the recorder takes port lines, input echoes and the
// reports of steps; a checkpoint name of any characters comes back exactly from the scenario.
TEST(ScenarioRecorder, BridgeLinesWithStepReports)
{
    const std::string oddName = "tab\there \"q\" back\\slash\nline";
    ScenarioRecorder recorder = idleRecorder();
    recorder.relayLine("IN:0:$ffffff2f", T0 + 1s);   // switch 1 down
    recorder.relayLine("IN:0:$ffffff3f\r", T0 + 1120ms); // and up
    recorder.relayLine("2:$fffffff9", T0 + 1200ms);   // the left digit shows "1"
    recorder.relayLine(board::sessionStepLine({board::SessionStepKind::Checkpoint, oddName}), T0 + 3s);
    recorder.relayLine("Session terminated notification received.", T0 + 4s);
    recorder.relayLine("Checkpoint made: ", T0 + 4s);             // no name: not a report
    recorder.relayLine("Checkpoint restored: bad\\q", T0 + 4s);   // a broken escape: not a report
    recorder.relayLine(board::sessionStepLine({board::SessionStepKind::Restore, oddName}), T0 + 5s);
    recorder.relayLine(board::sessionStepLine({board::SessionStepKind::Restart, ""}), T0 + 6s);
    const Scenario scenario = parsed(recorder.yaml(T0 + 9s));
    const std::vector<std::string> kinds = [&] {
        std::vector<std::string> out;
        for (const Step &step : scenario.steps)
            out.push_back(step.describe().substr(0, step.describe().find(' ')));
        return out;
    }();
    const std::vector<std::string> expected{"dip", "press", "wait-digits", "wait-led", "checkpoint", "wait-digits",
                                            "wait-led", "restore", "wait-digits", "wait-led", "restart",
                                            "wait-digits", "wait-led"};
    EXPECT_EQ(kinds, expected) << recorder.yaml(T0 + 9s);
    ASSERT_EQ(scenario.steps.size(), expected.size());
    EXPECT_EQ(scenario.steps[1].describe(), "press 1 hold 120ms");
    EXPECT_EQ(scenario.steps[2].text, "10");
    for (std::size_t i : {4u, 7u})
        EXPECT_EQ(scenario.steps[i].text, oddName) << scenario.steps[i].describe();
}

// A report that came as the recording ended (boardctl takes the bridge's last lines as of the
// quit) was not followed by any display: nothing is said of one after it.
TEST(ScenarioRecorder, AStepAtTheVeryEndIsFollowedByNothing)
{
    ScenarioRecorder recorder = idleRecorder();
    recorder.relayLine(board::sessionStepLine({board::SessionStepKind::Restore, "before"}), T0 + 2s);
    const std::string yaml = recorder.yaml(T0 + 2s);
    const std::vector<std::string> steps = describe(parsed(yaml));
    ASSERT_FALSE(steps.empty()) << yaml;
    EXPECT_EQ(steps.back(), "restore before") << yaml;
    EXPECT_EQ(yaml.find("did not stand still"), std::string::npos) << yaml;
}

TEST(SessionStepLine, ReportsReadBackAndOtherLinesDoNot)
{
    using board::SessionStepKind;
    for (const board::SessionStep &step : {board::SessionStep{SessionStepKind::Checkpoint, "before"},
                                           board::SessionStep{SessionStepKind::Restore, "a\\b\x01\x7f c"},
                                           board::SessionStep{SessionStepKind::Restart, ""}}) {
        const std::string line = board::sessionStepLine(step);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        const std::optional<board::SessionStep> read = board::parseSessionStepLine(line + "\r");
        ASSERT_TRUE(read) << line;
        EXPECT_EQ(read->kind, step.kind) << line;
        EXPECT_EQ(read->name, step.name) << line;
    }
    EXPECT_EQ(board::sessionStepLine({SessionStepKind::Checkpoint, "x\\y\n"}), "Checkpoint made: x\\\\y\\x0a");
    for (const char *other : {"", "Checkpoint made:", "Checkpoint made: ", "Checkpoint restored: a\\", "Checkpoint restored: \\x1",
                              "Checkpoint restored: \\q", "Simulation restarted", "simulation restarted.", "1:$00000000"})
        EXPECT_FALSE(board::parseSessionStepLine(other)) << other;
}

// A line the firmware printed after an action becomes its wait-serial, in exact bytes; a typed
// line is a send-serial; lines before the first action, or later than the settling time, are not.
TEST(ScenarioRecorder, SerialLinesAfterAnActionAndTypedLines)
{
    ScenarioRecorder recorder = idleRecorder();
    recorder.serialReceived("boot noise\r\n", T0 + 500ms);
    recorder.serialSent("echo it's\n", T0 + 1s);
    recorder.serialReceived("it'", T0 + 1010ms);
    recorder.serialReceived("s\r\nsecond line\r\n", T0 + 1020ms);
    // Switch 1: the firmware answers with bytes that are not UTF-8, then a line too late.
    recorder.portEvent(in(0, 0xFFFFFF2Fu), T0 + 3s);
    recorder.portEvent(in(0, 0xFFFFFF3Fu), T0 + 3100ms);
    recorder.serialReceived(std::string("\xff\x01 back\\slash\r\n", 15), T0 + 3200ms);
    recorder.serialSent("quiet\n", T0 + 6s);
    recorder.serialReceived("too late\n", T0 + 8500ms);
    const std::string yaml = recorder.yaml(T0 + 10s);
    const Scenario scenario = parsed(yaml);
    const std::vector<std::string> expected{
        "dip []",
        "send-serial \"echo it's\\x0a\"",
        "wait-digits \"00\" within 5s",
        "wait-led off within 5s",
        "wait-serial \"it's\" within 5s",
        "press 1 hold 100ms",
        "wait-digits \"00\" within 5s",
        "wait-led off within 5s",
        "wait-serial \"\\xff\\x01 back\\\\slash\" within 5s",
        "send-serial \"quiet\\x0a\"",
        "wait-digits \"00\" within 5s",
        "wait-led off within 5s",
    };
    EXPECT_EQ(describe(scenario), expected) << yaml;
    ASSERT_EQ(scenario.steps.size(), expected.size());
    EXPECT_EQ(scenario.steps[8].text, std::string("\xff\x01 back\\slash", 13));
}

// The firmware's answer may reach the recorder before the send it answers is recorded (the
// typing thread records the send once its call returns); the times decide.
TEST(ScenarioRecorder, AnAnswerRecordedBeforeItsSendStillFollowsIt)
{
    ScenarioRecorder recorder = idleRecorder();
    recorder.serialReceived("1 hello\r\n", T0 + 1010ms);
    recorder.serialSent("echo 1 hello\n", T0 + 1s);
    const std::string yaml = recorder.yaml(T0 + 5s);
    EXPECT_NE(yaml.find("  - wait-serial: '1 hello'\n"), std::string::npos) << yaml;
}
