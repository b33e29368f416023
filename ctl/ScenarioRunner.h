// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs scenarios step by step against the board: inputs through a BoardDriver, checks on the
// BoardState. Every step is printed as it runs; the first failing step ends its scenario.

#include "ctl/BoardDriver.h"
#include "ctl/BoardState.h"
#include "ctl/Scenario.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

struct StepFailure
{
    StepFailure(const Step *step = nullptr, std::string expected = {}, std::string seen = {},
                std::vector<std::string> attachments = {})
        : step(step), expected(std::move(expected)), seen(std::move(seen)), attachments(std::move(attachments))
    {
    }

    const Step *step = nullptr;
    std::string expected;
    std::string seen;
    // Files written for the failure (pictures), for the report to attach.
    std::vector<std::string> attachments;
};

struct ScenarioResult
{
    const Scenario *scenario = nullptr;
    std::optional<StepFailure> failure; // none: passed
    std::chrono::milliseconds elapsed{0};
    // The bridge's lines of the last seconds when the scenario ended (for a failure's report).
    std::vector<BoardState::TimedLine> recentLines;
    // What the firmware sent on its serial line in the last seconds, as bytes; none without the line.
    std::optional<std::string> recentSerial;
};

class ScenarioRunner
{
public:
    using Clock = std::chrono::steady_clock;

    ScenarioRunner(BoardState &state, BoardDriver &driver, std::ostream &out);

    ScenarioResult run(const Scenario &scenario);

    // expect-screenshot steps write their reference pictures instead of comparing.
    void setUpdateReferences(bool update) { m_updateReferences = update; }

private:
    // Empty when the step passed; what was expected and seen otherwise.
    std::optional<StepFailure> runStep(const Step &step, Clock::time_point scenarioDeadline,
                                       std::chrono::milliseconds scenarioTimeout);

    BoardState &m_state;
    BoardDriver &m_driver;
    std::ostream &m_out;
    bool m_updateReferences = false;
    // Serial steps look at what came from here on: at first everything the session saw (what the
    // simulation kept from before it connected included), then what came after the previous
    // serial step, in this scenario or an earlier one of the run.
    std::uint64_t m_serialMark = 0;
    std::string m_note; // said after the step's "ok"
};

// How much of the serial line a report carries.
constexpr std::chrono::seconds SERIAL_REPORT_SPAN{5};

// How long a checkpoint, restore or restart may take before its step fails.
constexpr std::chrono::seconds CONTROL_TIMEOUT{60};

} // namespace ctl
