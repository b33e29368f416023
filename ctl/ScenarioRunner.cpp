// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/ScenarioRunner.h"

#include "ctl/Screenshot.h"
#include "ctl/StateText.h"

#include "ctl/SerialLog.h"

#include "board/SerialText.h"
#include "board/Wiring.h"

#include <algorithm>

namespace ctl {

namespace {

// How often a serial wait looks whether the bridge ended or the user stopped the run.
constexpr std::chrono::milliseconds SERIAL_WAIT_SLICE{50};

} // namespace

// Plays a scenario's steps in order against the board and stops at the first that fails. run()
// sets one deadline for the whole scenario and hands each step to runStep(), which returns nothing
// on success or a StepFailure saying what was expected and what was seen. Steps act through
// m_driver and watch the board through snapshots of m_state. Two members carry data past a step:
// m_serialMark is the place in the serial log where the next serial search starts, and m_note is
// text that a screenshot check leaves for run() to print.
ScenarioRunner::ScenarioRunner(BoardState &state, BoardDriver &driver, std::ostream &out)
    : m_state(state), m_driver(driver), m_out(out)
{
}

ScenarioResult ScenarioRunner::run(const Scenario &scenario)
{
    ScenarioResult result;
    // The result points into the scenario, here and through failure->step, so the scenario must
    // outlive the result and its list of steps must not change meanwhile.
    result.scenario = &scenario;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + scenario.timeout;
    m_out << "scenario " << quoted(scenario.name) << " (" << scenario.file << ")" << std::endl;
    for (const Step &step : scenario.steps) {
        const Clock::time_point stepStart = Clock::now();
        std::optional<StepFailure> failure = runStep(step, deadline, scenario.timeout);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stepStart).count();
        if (!failure) {
            m_out << "  ok    " << scenario.file << ":" << step.line << ": " << step.describe() << " (" << ms
                  << " ms)" << (m_note.empty() ? "" : ": " + m_note) << std::endl;
            // Cleared once printed, or the next passing step would show it again.
            m_note.clear();
            continue;
        }
        // runStep() leaves this pointer null in each failure it returns; it is filled in here.
        failure->step = &step;
        m_out << "  FAIL  " << scenario.file << ":" << step.line << ": " << step.describe() << " (" << ms
              << " ms)\n        expected: " << failure->expected << "\n        seen:     " << failure->seen
              << std::endl;
        result.failure = std::move(failure);
        break;
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Collected whether the scenario passed or failed, after its last step has run.
    result.recentLines = m_state.recentLines();
    if (const SerialLog *serial = m_driver.serialLog())
        result.recentSerial = serial->recent(SERIAL_REPORT_SPAN);
    m_out << (result.failure ? "FAILED " : "passed ") << quoted(scenario.name) << " in " << result.elapsed.count()
          << " ms" << std::endl;
    return result;
}

std::optional<StepFailure> ScenarioRunner::runStep(const Step &step, Clock::time_point scenarioDeadline,
                                                   std::chrono::milliseconds scenarioTimeout)
{
    const Clock::time_point now = Clock::now();
    // No step may wait past the scenario's end: a 5 s wait begun 58 s into a 60 s limit gets 2 s.
    const Clock::time_point stepDeadline = std::min(now + step.duration, scenarioDeadline);
    const std::string timeoutText = "the scenario's time-out of " + formatDuration(scenarioTimeout);
    // A wait that ran into the scenario's limit says so, not only what it saw.
    auto waitFailed = [&](const std::string &expected, const std::string &seen) {
        StepFailure failure{nullptr, expected, seen};
        // The remark is added only when the scenario's limit cut the step's own time short, not
        // when the step used up all of it.
        if (stepDeadline == scenarioDeadline && now + step.duration > scenarioDeadline)
            failure.seen += " (stopped by " + timeoutText + ")";
        return failure;
    };
    auto sendFailed = [&](int port) {
        const BoardState::Snapshot state = m_state.snapshot();
        return StepFailure{nullptr, "port " + std::to_string(port) + " input sent to PinRelay",
                           seenText(state, "PinRelay no longer reads its input")};
    };
    BoardState::Snapshot last;
    const SerialLog *serial = m_driver.serialLog();
    switch (step.kind) {
    case StepKind::WaitSerial:
    case StepKind::ExpectSerial: {
        const std::string expected = serialExpected(step.text);
        // Without a serial line a wait fails at once instead of using up its time.
        if (!serial)
            return StepFailure{nullptr, expected, "no serial line: " + m_driver.serialProblem()};
        if (step.kind == StepKind::WaitSerial) {
            // In slices: the bridge ending or a Ctrl-C wakes the board's state, not the serial line.
            std::optional<std::uint64_t> end;
            for (;;) {
                // The last slice is cut to end exactly at the step's deadline, which is how the
                // loop knows below that it was the final try. One search is made even if the
                // deadline has already passed.
                const Clock::time_point until = std::min(stepDeadline, Clock::now() + SERIAL_WAIT_SLICE);
                end = serial->waitFor(step.text, m_serialMark, until);
                if (end || m_state.snapshot().over() || until >= stepDeadline)
                    break;
            }
            if (end) {
                // The next serial step searches from here on, so the same output does not satisfy
                // two steps in a row.
                m_serialMark = *end;
                return std::nullopt;
            }
            last = m_state.snapshot();
            std::string seen = serialSeen(*serial, m_serialMark);
            // When the run is over, the reason for that is put together with the serial text,
            // since it explains the wait better than missing output does.
            if (last.over())
                seen = seenText(last, seen);
            return waitFailed(expected + " within " + formatDuration(step.duration), seen);
        }
        // Looks once at what has already arrived, from the mark on, and does not wait.
        if (const std::optional<std::uint64_t> end = serial->find(step.text, m_serialMark)) {
            m_serialMark = *end;
            return std::nullopt;
        }
        return StepFailure{nullptr, expected, serialSeen(*serial, m_serialMark)};
    }
    case StepKind::SendSerial: {
        const std::string expected = serialExpected(step.text) + " sent";
        // A reply is looked for in what comes after this.
        if (serial)
            m_serialMark = serial->end();
        std::string error;
        // This step has no duration of its own; CONTROL_TIMEOUT limits it, or the scenario's
        // deadline if that comes first.
        if (m_driver.writeSerial(step.text, std::min(now + CONTROL_TIMEOUT, scenarioDeadline), &error))
            return std::nullopt;
        return StepFailure{nullptr, expected, error};
    }
    case StepKind::WaitDigits:
    case StepKind::ExpectDigits: {
        // The same test serves both kinds: the wait repeats it as the state changes, the expect
        // applies it to one snapshot.
        const auto holds = [&](const BoardState::Snapshot &s) { return s.digits() == step.text; };
        if (step.kind == StepKind::WaitDigits) {
            if (m_state.waitUntil(holds, stepDeadline, &last))
                return std::nullopt;
            return waitFailed("digits " + quoted(step.text) + " within " + formatDuration(step.duration),
                              digitsSeen(last));
        }
        last = m_state.snapshot();
        if (holds(last))
            return std::nullopt;
        return StepFailure{nullptr, "digits " + quoted(step.text), digitsSeen(last)};
    }
    case StepKind::WaitLed:
    case StepKind::ExpectLed: {
        const auto holds = [&](const BoardState::Snapshot &s) { return s.ledLit() == step.on; };
        const std::string expected = std::string("LED ") + (step.on ? "on" : "off");
        if (step.kind == StepKind::WaitLed) {
            if (m_state.waitUntil(holds, stepDeadline, &last))
                return std::nullopt;
            return waitFailed(expected + " within " + formatDuration(step.duration), ledSeen(last));
        }
        last = m_state.snapshot();
        if (holds(last))
            return std::nullopt;
        return StepFailure{nullptr, expected, ledSeen(last)};
    }
    case StepKind::WaitPort:
    case StepKind::ExpectPort: {
        const auto port = static_cast<std::size_t>(step.port);
        const auto holds = [&](const BoardState::Snapshot &s) {
            // A port that has no output value yet never matches, not even value 0. With mask 0x0F
            // and value 0x0F, an output of 0x12F matches, because the bits outside the mask are
            // dropped first.
            return s.outputs[port] && (*s.outputs[port] & step.mask) == step.value;
        };
        const std::string expected =
            "port " + std::to_string(step.port) + " output & " + hexText(step.mask) + " == " + hexText(step.value);
        if (step.kind == StepKind::WaitPort) {
            if (m_state.waitUntil(holds, stepDeadline, &last))
                return std::nullopt;
            return waitFailed(expected + " within " + formatDuration(step.duration), portSeen(last, step.port));
        }
        last = m_state.snapshot();
        if (holds(last))
            return std::nullopt;
        return StepFailure{nullptr, expected, portSeen(last, step.port)};
    }
    case StepKind::Press: {
        // The new level is made from the port's current input, so what earlier steps set on that
        // port goes into it.
        if (!m_driver.setInput(board::TACT_PORT, board::withTact(m_driver.input(board::TACT_PORT), step.number, true)))
            return sendFailed(board::TACT_PORT);
        // Counted from after the press was sent and not from the step's start, so sending does not
        // shorten the hold.
        const Clock::time_point releaseAt = std::min(Clock::now() + step.duration, scenarioDeadline);
        // The condition is never true, which makes this a pause that the end of the run can cut
        // short; a plain sleep would not notice that end.
        m_state.waitUntil([](const BoardState::Snapshot &) { return false; }, releaseAt, &last);
        // Released also when the scenario ran out of time, so no switch stays pressed.
        if (!m_driver.setInput(board::TACT_PORT, board::withTact(m_driver.input(board::TACT_PORT), step.number, false)))
            return sendFailed(board::TACT_PORT);
        // Checked only after the release has been sent, so a run that ends during the hold still
        // goes through the release.
        if (last.over())
            return StepFailure{nullptr, "switch released after " + formatDuration(step.duration),
                               seenText(last, "released early")};
        if (releaseAt == scenarioDeadline && Clock::now() >= scenarioDeadline)
            return StepFailure{nullptr, "switch released after " + formatDuration(step.duration),
                               "released early, stopped by " + timeoutText};
        return std::nullopt;
    }
    case StepKind::Dip: {
        std::array<bool, board::DIP_COUNT> on{};
        // Switches are numbered from 1 and the array from 0: [2, 5] sets entries 1 and 4, and the
        // others stay off.
        for (int dip : step.dips)
            on[static_cast<std::size_t>(dip - 1)] = true;
        if (!m_driver.setInput(board::DIP_PORT, board::dipPortValue(on)))
            return sendFailed(board::DIP_PORT);
        return std::nullopt;
    }
    case StepKind::SetPort:
        if (!m_driver.setInput(step.port, step.value))
            return sendFailed(step.port);
        return std::nullopt;
    case StepKind::Sleep:
        // A pause made the same way as the hold of a press, with a condition that is never true.
        m_state.waitUntil([](const BoardState::Snapshot &) { return false; }, stepDeadline, &last);
        if (last.over())
            return StepFailure{nullptr, "a pause of " + formatDuration(step.duration), seenText(last, "cut short")};
        // Compares the planned end, not the clock: a 10 s sleep with 4 s left pauses for those 4 s
        // and then fails, as it could not be completed.
        if (now + step.duration > scenarioDeadline)
            return StepFailure{nullptr, "a pause of " + formatDuration(step.duration), "stopped by " + timeoutText};
        return std::nullopt;
    case StepKind::Checkpoint:
    case StepKind::Restore:
    case StepKind::Restart: {
        // These steps take no time from the scenario file, so they share the fixed
        // CONTROL_TIMEOUT, again limited by the scenario's deadline.
        const Clock::time_point deadline = std::min(now + CONTROL_TIMEOUT, scenarioDeadline);
        std::string error;
        bool done = false;
        std::string expected;
        if (step.kind == StepKind::Checkpoint) {
            done = m_driver.checkpoint(step.text, deadline, &error);
            expected = "checkpoint " + quoted(step.text) + " made";
        } else if (step.kind == StepKind::Restore) {
            done = m_driver.restore(step.text, deadline, &error);
            expected = "checkpoint " + quoted(step.text) + " restored";
        } else {
            done = m_driver.restart(deadline, &error);
            expected = "simulation restarted";
        }
        if (done)
            return std::nullopt;
        return StepFailure{nullptr, expected, error};
    }
    case StepKind::Screenshot: {
        std::string error;
        if (saveScreenshot(m_state, step.file, &error))
            return std::nullopt;
        return StepFailure{nullptr, "the board picture saved to " + step.file, error};
    }
    case StepKind::ExpectScreenshot: {
        // Works on a single snapshot, so a picture that is still changing needs a wait step before
        // this one.
        ScreenshotCheck check = checkScreenshot(m_state.snapshot(), step.file, step.tolerance, m_updateReferences);
        if (check.passed) {
            // Kept for run(), which prints it at the end of this step's ok line.
            m_note = check.note;
            return std::nullopt;
        }
        return StepFailure{nullptr, check.expected, check.seen, std::move(check.written)};
    }
    }
    // Each kind returns from its own case. A new kind without one would end here and count as
    // passed without having done anything.
    return std::nullopt;
}

} // namespace ctl
