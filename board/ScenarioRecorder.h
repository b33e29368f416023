// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns what a user does with the board into a scenario that replays it. It is fed the bridge's
// port events as they happen (input echoes of the switches, outputs of LED and digits) with their
// times, and writes a scenario file at the end:
//   - a `dip` step with the whole set of DIP switches first, then one step per switch action: a
//     tact switch press with its real hold time (rounded to 10 ms), a DIP change as the whole set;
//   - after each action, the display it settled to: `wait-digits` and `wait-led` for a value that
//     stood still for 500 ms, reached within 2 s of the action; a display that does not settle (a
//     blinking LED, a running count: more than two changes) is left out with a comment saying so;
//   - after each action, the first line the firmware printed on its serial line within 2 s of it
//     (before the next action) as `wait-serial`; a line typed for the serial line is an action,
//     `send-serial`;
//   - checkpoints, restores and restarts as they were made.
// Only the front end's thread calls it, or calls are serialised by the caller.

#include "board/PortEvent.h"
#include "board/Wiring.h"

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

class ScenarioRecorder
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds STABLE{500};
    static constexpr std::chrono::milliseconds SETTLE_WITHIN{2000};
    // More changes than this after one action: the part keeps changing and is left out.
    static constexpr int MAX_CHANGES = 2;

    // `inputs` and `outputs` are the board's values when the recording starts (outputs not yet
    // seen are empty).
    ScenarioRecorder(std::string name, const std::array<std::uint32_t, PORT_COUNT> &inputs,
                     const std::array<std::optional<std::uint32_t>, PORT_COUNT> &outputs, Clock::time_point start);

    // Any line of the bridge: port lines and input echoes, and the reports of checkpoints,
    // restores and restarts (board/SessionStepLine.h); other lines change nothing.
    void relayLine(std::string_view line, Clock::time_point at);
    void portEvent(const PortEvent &event, Clock::time_point at);
    void checkpoint(const std::string &name, Clock::time_point at);
    void restore(const std::string &name, Clock::time_point at);
    void restart(Clock::time_point at);
    // Bytes the firmware sent on its serial line, and bytes sent to it.
    void serialReceived(std::string_view bytes, Clock::time_point at);
    void serialSent(const std::string &bytes, Clock::time_point at);

    // The longest serial line kept (a longer one is waited for by its start); the most lines kept.
    static constexpr std::size_t SERIAL_LINE_CUT = 200;
    static constexpr std::size_t SERIAL_LINES = 10000;

    // The scenario as YAML, as if the recording stopped at `end`.
    std::string yaml(Clock::time_point end) const;

private:
    struct Display
    {
        Clock::time_point at;
        std::optional<std::string> digits;
        std::optional<bool> led;
    };
    struct Action
    {
        Clock::time_point at;
        std::string step;   // the step's YAML line, without "  - "
        int tactDown = 0;   // a press still to be completed by its release
    };

    struct SerialLine
    {
        Clock::time_point at; // when its line end came
        std::string text;     // without the line end
    };

    void display(Clock::time_point at);
    std::string settledSteps(std::size_t action, Clock::time_point end) const;

    std::string m_name;
    Clock::time_point m_start;
    std::uint32_t m_startDip;
    std::uint32_t m_tact;
    std::uint32_t m_dip;
    std::array<std::optional<std::uint32_t>, PORT_COUNT> m_outputs;
    std::array<Clock::time_point, TACT_COUNT + 1> m_downAt{};
    std::vector<Display> m_display; // every change of digits or LED, the first the starting state
    std::vector<Action> m_actions;
    std::vector<SerialLine> m_serialLines; // the lines completed, in order
    std::string m_serialPartial;           // the line under way
};

} // namespace board
