// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/ScenarioRecorder.h"

#include "board/DigitText.h"
#include "board/EscapedText.h"
#include "board/SerialText.h"
#include "board/SessionStepLine.h"

#include <algorithm>
#include <sstream>

namespace board {

namespace {

using Milliseconds = std::chrono::milliseconds;

std::string dipStep(std::uint32_t port4)
{
    std::string step = "dip: [";
    bool first = true;
    for (int n = 1; n <= DIP_COUNT; ++n) {
        if (dipOnMask(port4) & dipBit(n)) {
            step += (first ? "" : ", ") + std::to_string(n);
            first = false;
        }
    }
    return step + "]";
}

// A press held this long, rounded to 10 ms (at least 10 ms).
std::string pressStep(int n, std::chrono::steady_clock::duration held)
{
    const auto ms = std::chrono::duration_cast<Milliseconds>(held).count();
    const long long rounded = std::max<long long>(10, (ms + 5) / 10 * 10);
    return "press: {switch: " + std::to_string(n) + ", hold: " + std::to_string(rounded) + "ms}";
}

// A YAML double-quoted scalar, on one line.
std::string quoted(const std::string &text)
{
    return "\"" + escapedText(text, "\"") + "\"";
}

// Serial bytes as a YAML single-quoted scalar on one line: the scenario reader takes "\xhh" and "\\"
// back to the bytes, and single quotes leave those backslashes alone.
std::string serialQuoted(std::string_view bytes)
{
    std::string text = serialText(bytes);
    std::string out = "'";
    for (const char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

} // namespace

ScenarioRecorder::ScenarioRecorder(std::string name, const std::array<std::uint32_t, PORT_COUNT> &inputs,
                                   const std::array<std::optional<std::uint32_t>, PORT_COUNT> &outputs,
                                   Clock::time_point start)
    : m_name(std::move(name)), m_start(start), m_startDip(inputs[DIP_PORT]), m_tact(inputs[TACT_PORT]),
      m_dip(inputs[DIP_PORT]),
      m_outputs(outputs)
{
    display(start);
}

void ScenarioRecorder::display(Clock::time_point at)
{
    Display now{at, std::nullopt, std::nullopt};
    if (m_outputs[LEFT_DIGIT_PORT] && m_outputs[RIGHT_DIGIT_PORT])
        now.digits = digitsText(*m_outputs[LEFT_DIGIT_PORT], *m_outputs[RIGHT_DIGIT_PORT]);
    if (m_outputs[LED_PORT])
        now.led = ledLit(*m_outputs[LED_PORT]);
    if (!m_display.empty() && m_display.back().digits == now.digits && m_display.back().led == now.led)
        return;
    m_display.push_back(now);
}

void ScenarioRecorder::relayLine(std::string_view line, Clock::time_point at)
{
    if (const std::optional<PortEvent> event = parseRelayLine(line)) {
        portEvent(*event, at);
        return;
    }
    const std::optional<SessionStep> step = parseSessionStepLine(line);
    if (!step)
        return;
    switch (step->kind) {
    case SessionStepKind::Checkpoint:
        checkpoint(step->name, at);
        break;
    case SessionStepKind::Restore:
        restore(step->name, at);
        break;
    case SessionStepKind::Restart:
        restart(at);
        break;
    }
}

void ScenarioRecorder::portEvent(const PortEvent &event, Clock::time_point at)
{
    if (event.direction == Direction::Out) {
        m_outputs[static_cast<std::size_t>(event.port)] = event.value;
        display(at);
        return;
    }
    if (event.port == TACT_PORT) {
        for (int n = 1; n <= TACT_COUNT; ++n) {
            const bool was = tactPressed(m_tact, n);
            const bool is = tactPressed(event.value, n);
            if (!was && is) {
                m_downAt[static_cast<std::size_t>(n)] = at;
                m_actions.push_back({at, std::string(), n});
            } else if (was && !is) {
                // The press is complete: its step lies where it went down.
                for (auto it = m_actions.rbegin(); it != m_actions.rend(); ++it) {
                    if (it->tactDown == n) {
                        it->step = pressStep(n, at - it->at);
                        it->tactDown = 0;
                        break;
                    }
                }
            }
        }
        m_tact = event.value;
    } else if (event.port == DIP_PORT) {
        if (dipOnMask(event.value) != dipOnMask(m_dip))
            m_actions.push_back({at, dipStep(event.value), 0});
        m_dip = event.value;
    }
}

void ScenarioRecorder::checkpoint(const std::string &name, Clock::time_point at)
{
    m_actions.push_back({at, "checkpoint: " + quoted(name), 0});
}

void ScenarioRecorder::restore(const std::string &name, Clock::time_point at)
{
    m_actions.push_back({at, "restore: " + quoted(name), 0});
}

void ScenarioRecorder::restart(Clock::time_point at)
{
    m_actions.push_back({at, "restart", 0});
}

void ScenarioRecorder::serialReceived(std::string_view bytes, Clock::time_point at)
{
    for (const char c : bytes) {
        if (c != '\n') {
            if (m_serialPartial.size() < SERIAL_LINE_CUT)
                m_serialPartial += c;
            continue;
        }
        if (!m_serialPartial.empty() && m_serialPartial.back() == '\r')
            m_serialPartial.pop_back();
        // Kept with its time: the echo of a line sent may come before the sender has recorded
        // the send, and only the times tell which action a line followed.
        if (!m_serialPartial.empty() && m_serialLines.size() < SERIAL_LINES)
            m_serialLines.push_back({at, m_serialPartial});
        m_serialPartial.clear();
    }
}

void ScenarioRecorder::serialSent(const std::string &bytes, Clock::time_point at)
{
    m_actions.push_back({at, "send-serial: " + serialQuoted(bytes), 0});
}

std::string ScenarioRecorder::settledSteps(std::size_t action, Clock::time_point end) const
{
    const Clock::time_point from = m_actions[action].at;
    // The display is watched until the next action, and no longer than it may take to settle.
    Clock::time_point until = std::min(end, from + SETTLE_WITHIN + STABLE);
    if (action + 1 < m_actions.size())
        until = std::min(until, m_actions[action + 1].at);
    if (until <= from)
        return std::string(); // nothing was seen after it
    // Changes up to the action give the value it started from.
    std::vector<Display> seen;
    for (const Display &d : m_display) {
        if (d.at <= from)
            seen.assign(1, d);
        else if (d.at < until)
            seen.push_back(d);
    }
    std::string out;
    const auto settle = [&](auto value, const std::string &what, auto stepOf) {
        // The last change of this part of the display, and its value from then on.
        Clock::time_point lastChange = from;
        auto last = value(seen.front());
        int changes = 0;
        for (const Display &d : seen)
            if (value(d) != last) {
                last = value(d);
                lastChange = d.at;
                ++changes;
            }
        if (!last)
            return;
        // A part that keeps changing (a blinking LED, a running count) may stand still for a
        // moment by chance; a replay could not rely on it.
        if (until - lastChange >= STABLE && lastChange <= from + SETTLE_WITHIN && changes <= MAX_CHANGES)
            out += "  - " + stepOf(*last) + "\n";
        else
            out += "  # " + what + " did not stand still for 0.5s within 2s of the step before: left out\n";
    };
    settle([](const Display &d) { return d.digits; }, "the digits",
           [](const std::string &digits) { return "wait-digits: " + quoted(digits); });
    settle([](const Display &d) { return d.led; }, "the LED",
           [](bool lit) { return std::string("wait-led: ") + (lit ? "on" : "off"); });
    // The first line the firmware printed after the action, within the time it may take.
    const Clock::time_point serialUntil = std::min(
        {end, from + SETTLE_WITHIN, action + 1 < m_actions.size() ? m_actions[action + 1].at : end});
    for (const SerialLine &line : m_serialLines) {
        if (line.at > from && line.at <= serialUntil) {
            out += "  - wait-serial: " + serialQuoted(line.text) + "\n";
            break;
        }
    }
    return out;
}

std::string ScenarioRecorder::yaml(Clock::time_point end) const
{
    std::ostringstream out;
    const auto length = std::chrono::duration_cast<std::chrono::seconds>(end - m_start).count();
    out << "# Recorded from the board: switch actions with their hold times, each followed by the\n"
           "# display it settled to.\n";
    out << "name: " << quoted(m_name) << "\n";
    // Room for the recorded pace and for every wait.
    out << "timeout: " << (60 + 2 * length + 6 * static_cast<long long>(m_actions.size())) << "s\n";
    out << "steps:\n";
    out << "  - " << dipStep(m_startDip) << "   # the switches as the recording found them\n";
    std::string body;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const Action &action = m_actions[i];
        // A switch still held at the end counts as released then.
        const std::string step = action.tactDown ? pressStep(action.tactDown, end - action.at) : action.step;
        out << "  - " << step << "\n" << settledSteps(i, end);
    }
    return out.str();
}

} // namespace board
