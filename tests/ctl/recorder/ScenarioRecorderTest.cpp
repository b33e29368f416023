// The recorder against events with known times: presses with their hold times, DIP sets, the
// display it settled to after each action, what does not settle left out, checkpoints, and a
// recording of nothing; every recording is a scenario the reader takes.
#include "ctl/ScenarioReader.h"
#include "board/ScenarioRecorder.h"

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
