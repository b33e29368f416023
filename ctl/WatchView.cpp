// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/WatchView.h"

#include "ctl/SerialLog.h"

#include "board/DigitText.h"
#include "board/SerialText.h"
#include "board/Wiring.h"

#include <curses.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace ctl {

namespace {

using Clock = std::chrono::steady_clock;
// A terminal reports no key release, so a tact switch counts as held until this long after its
// last key press.
constexpr std::chrono::milliseconds KEY_HOLD{100};
// How long getch() waits for a key, and with that the pace of the whole loop when nobody types:
// redraws, due releases and the look for signals.
constexpr int REDRAW_MS = 30;
constexpr int SERIAL_ROWS = 8;
// Taken from the log at each redraw, then cut down to the rows that fit. It bounds the work per
// frame however much the log keeps.
constexpr std::size_t SERIAL_TAIL_BYTES = 8192;
// Longest line typed for the serial line.
constexpr std::size_t TYPED_MAX = 240;
constexpr auto SERIAL_SEND_TIMEOUT = std::chrono::seconds(2);

// endwin() however the view is left.
class CursesScreen
{
public:
    // cbreak passes keys on without waiting for Enter, and noecho keeps them from being printed
    // over the view. keypad turns the sequences of special keys into single codes such as
    // KEY_BACKSPACE. The timeout makes getch() return ERR when no key comes, so the loop never
    // blocks on input.
    CursesScreen()
    {
        initscr();
        cbreak();
        noecho();
        keypad(stdscr, TRUE);
        curs_set(0);
        timeout(REDRAW_MS);
    }
    ~CursesScreen() { endwin(); }
    // A copy would call endwin() a second time.
    CursesScreen(const CursesScreen &) = delete;
    CursesScreen &operator=(const CursesScreen &) = delete;
};

// The dashes are ten characters wide like "0x0000ffa4", so the columns stay aligned while values
// are unknown.
std::string hexOrUnknown(const std::optional<std::uint32_t> &value)
{
    if (!value)
        return "----------";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(*value));
    return text;
}

struct SerialPane
{
    // Unset means that keys are commands; an empty string means that typing has begun and nothing
    // is entered yet.
    std::optional<std::string> typing; // the line being typed after ':'
    std::string status;                // why the last line did not go
};

// Paints the whole view anew from one snapshot. curses compares the result with what the terminal
// shows and sends only the differences at refresh(), so erasing each time costs little.
void draw(const BoardState::Snapshot &state, const BoardDriver &driver, const std::string &title,
          const SerialPane &pane)
{
    erase();
    mvprintw(0, 0, "%s", title.c_str());
    const std::optional<bool> led = state.ledLit();
    mvprintw(2, 2, "LED  %s", !led ? "( ? )" : *led ? "(***) on" : "(   ) off");

    // A port without a value is drawn with mask 0, so the figure alone does not tell an unknown
    // digit from a dark one.
    const std::uint8_t left = state.outputs[board::LEFT_DIGIT_PORT] ? board::digitMask(*state.outputs[board::LEFT_DIGIT_PORT]) : 0;
    const std::uint8_t right = state.outputs[board::RIGHT_DIGIT_PORT] ? board::digitMask(*state.outputs[board::RIGHT_DIGIT_PORT]) : 0;
    const std::vector<std::string> l = digitFigure(left);
    const std::vector<std::string> r = digitFigure(right);
    // The five rows of the figure fill screen rows 4 to 8, above the digits text in row 10.
    for (std::size_t row = 0; row < l.size(); ++row)
        mvprintw(4 + static_cast<int>(row), 4, "%s  %s", l[row].c_str(), r[row].c_str());
    const std::optional<std::string> digits = state.digits();
    mvprintw(10, 2, "digits \"%s\"", digits ? digits->c_str() : "??");

    // The value in the snapshot comes first; until there is one, the driver's own input value is
    // shown.
    const std::uint32_t tact = state.inputs[board::TACT_PORT].value_or(driver.input(board::TACT_PORT));
    mvprintw(2, 24, "TACT ");
    for (int n = 1; n <= board::TACT_COUNT; ++n)
        printw(" %d[%c]", n, board::tactPressed(tact, n) ? '*' : ' ');
    const std::uint32_t dip = state.inputs[board::DIP_PORT].value_or(driver.input(board::DIP_PORT));
    mvprintw(4, 24, "DIP  ");
    for (int n = 1; n <= board::DIP_COUNT; ++n)
        printw(" %d", n);
    mvprintw(5, 24, "     ");
    for (int n = 1; n <= board::DIP_COUNT; ++n)
        printw(" %c", (board::dipOnMask(dip) & board::dipBit(n)) ? '^' : '.');
    mvprintw(6, 24, "     (^ on, . off)");

    mvprintw(12, 2, "port     input       output");
    for (int p = 0; p < board::PORT_COUNT; ++p)
        mvprintw(13 + p, 2, "FGPIO%d   %s  %s", p, hexOrUnknown(state.inputs[static_cast<std::size_t>(p)]).c_str(),
                 hexOrUnknown(state.outputs[static_cast<std::size_t>(p)]).c_str());
    mvprintw(19, 2, "keys: 1-4 press tact switch, a-h toggle DIP 1-8, : type a serial line, q quit");
    if (state.relayEnded)
        mvprintw(20, 2, "PinRelay ended (exit code %d); q quits", state.relayExitCode);

    // A floor of 10 keeps narrow terminals usable and keeps the width above the 3 characters that
    // serialTail() needs for its dots.
    const int width = std::max(COLS - 4, 10);
    // As many of the last lines as the terminal has rows for, below the board, above the input.
    const int rows = std::clamp(LINES - 23, 1, SERIAL_ROWS);
    if (const SerialLog *serial = driver.serialLog()) {
        mvprintw(21, 2, "serial line (the last lines):");
        const std::vector<std::string> lines = serialTail(serial->tail(SERIAL_TAIL_BYTES),
                                                          static_cast<std::size_t>(rows), static_cast<std::size_t>(width));
        for (std::size_t i = 0; i < lines.size(); ++i)
            mvprintw(22 + static_cast<int>(i), 2, "%s", lines[i].c_str());
    } else {
        mvprintw(21, 2, "no serial line: %s", driver.serialProblem().c_str());
    }
    // Placed by the number of rows reserved, not by the lines present, so it stays put while text
    // arrives. With 28 terminal lines, 5 rows are reserved and this goes to row 27, the last one.
    if (pane.typing)
        mvprintw(22 + rows, 2, "serial> %s_   (Enter sends, Esc drops)", pane.typing->c_str());
    else if (!pane.status.empty())
        mvprintw(22 + rows, 2, "%s", pane.status.c_str());
    refresh();
}

} // namespace

// Splits the bytes into lines, keeps the last ones and only then escapes them, so no work goes
// into lines that are dropped. An unfinished last line is included, which lets a prompt without a
// newline show up.
std::vector<std::string> serialTail(const std::string &bytes, std::size_t count, std::size_t width)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The start may equal the size after a final newline. The rest is then empty and is not added,
    // so "a\nb\n" gives two lines, not three; empty lines between newlines are kept.
    while (start <= bytes.size()) {
        const std::size_t end = bytes.find('\n', start);
        std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Drops the carriage return of a CR LF ending, which would otherwise show up as an escape
        // at the end of the line.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (end == std::string::npos) {
            if (!line.empty())
                lines.push_back(line);
            break;
        }
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.size() > count)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
    // The width is applied after escaping, because escapes lengthen the text: at width 76 a line
    // of 80 becomes 73 characters and three dots. The width must be at least 3, or the unsigned
    // subtraction wraps around.
    for (std::string &line : lines) {
        line = board::serialText(line);
        if (line.size() > width)
            line = line.substr(0, width - 3) + "...";
    }
    return lines;
}

// Draws a seven-segment digit in five rows of six columns. Bits 0 to 5 go clockwise from the top
// bar, bit 6 is the middle bar and bit 7 the dot. A mask of 0x06 sets bits 1 and 2, which puts a
// bar at the right of rows 1 and 3: the figure 1.
std::vector<std::string> digitFigure(std::uint8_t lit)
{
    auto on = [&](int bit) { return (lit >> bit) & 1u; };
    const char h = '-';
    const char v = '|';
    std::vector<std::string> rows(5, std::string(6, ' '));
    if (on(0))
        rows[0].replace(1, 3, 3, h);
    if (on(5))
        rows[1][0] = v;
    if (on(1))
        rows[1][4] = v;
    if (on(6))
        rows[2].replace(1, 3, 3, h);
    if (on(4))
        rows[3][0] = v;
    if (on(2))
        rows[3][4] = v;
    if (on(3))
        rows[4].replace(1, 3, 3, h);
    if (on(7))
        rows[4][5] = '.';
    return rows;
}

// Each round looks for a quit signal, releases switches that are due, draws, then handles at most
// one key. Returns the number of the signal that ended the view, or 0 when the user quit with q.
// The caller must have the quit signals blocked, so that they stay pending until they are fetched
// here.
int runWatchView(BoardState &state, BoardDriver &driver, const std::string &title, const sigset_t &quitSignals,
                 const std::function<void(const std::string &bytes, Clock::time_point at)> &serialSent)
{
    SerialPane pane;
    CursesScreen screen;
    // Indexed by switch number from 1, so entry 0 stays unused. A set time means that the switch
    // is held down by this view.
    std::array<std::optional<Clock::time_point>, board::TACT_COUNT + 1> releaseAt{};
    const timespec noWait{0, 0};
    int endedBy = 0;
    for (;;) {
        // The zero timeout makes this a poll: it takes a pending signal or returns -1 at once.
        endedBy = sigtimedwait(&quitSignals, nullptr, &noWait);
        if (endedBy > 0)
            break;
        // Clears the -1 of an empty poll, so that quitting by key returns 0.
        endedBy = 0;
        const Clock::time_point now = Clock::now();
        for (int n = 1; n <= board::TACT_COUNT; ++n) {
            auto &at = releaseAt[static_cast<std::size_t>(n)];
            if (at && now >= *at) {
                driver.setInput(board::TACT_PORT, board::withTact(driver.input(board::TACT_PORT), n, false));
                at.reset();
            }
        }
        draw(state.snapshot(), driver, title, pane);
        const int key = getch();
        if (pane.typing) {
            // Typing: every key belongs to the line until Enter or Esc.
            if (key == '\n' || key == '\r' || key == KEY_ENTER) {
                const std::string line = *pane.typing + "\n";
                pane.typing.reset();
                std::string error;
                // The time of the send is taken before it: the firmware's answer may come back
                // before the call returns.
                const Clock::time_point sentAt = Clock::now();
                // The line has left typing mode by now, so a failed send drops it and leaves only
                // the status, which stays until a later send succeeds.
                if (driver.writeSerial(line, sentAt + SERIAL_SEND_TIMEOUT, &error)) {
                    pane.status.clear();
                    if (serialSent)
                        serialSent(line, sentAt);
                } else {
                    pane.status = "not sent: " + error;
                }
            } else if (key == 27) {
                pane.typing.reset();
            } else if (key == KEY_BACKSPACE || key == 127 || key == 8) {
                if (!pane.typing->empty())
                    pane.typing->pop_back();
            } else if (key >= 0x20 && key < 0x7F && pane.typing->size() < TYPED_MAX) {
                pane.typing->push_back(static_cast<char>(key));
            }
            // Skips the commands below, so that a q or a digit in the text neither quits nor
            // presses a switch. An ERR from getch() matches no case above and ends up here too.
            continue;
        }
        if (key == ':') {
            pane.typing = std::string();
            continue;
        }
        if (key == 'q' || key == 'Q')
            break;
        if (key >= '1' && key < '1' + board::TACT_COUNT) {
            const int n = key - '0';
            auto &at = releaseAt[static_cast<std::size_t>(n)];
            // Only the first press changes the input. Key repeat just moves the release time:
            // pressed at 0 ms and repeated at 60 ms, the switch is let go at about 160 ms.
            if (!at)
                driver.setInput(board::TACT_PORT, board::withTact(driver.input(board::TACT_PORT), n, true));
            at = Clock::now() + KEY_HOLD;
        } else if (key >= 'a' && key < 'a' + board::DIP_COUNT) {
            const int n = key - 'a' + 1;
            // XOR flips the bit of this one switch and leaves the others: key c gives switch 3,
            // and a second c sets it back.
            driver.setInput(board::DIP_PORT, driver.input(board::DIP_PORT) ^ board::dipBit(n));
        }
    }
    // A switch still held is released before the view goes.
    for (int n = 1; n <= board::TACT_COUNT; ++n)
        if (releaseAt[static_cast<std::size_t>(n)])
            driver.setInput(board::TACT_PORT, board::withTact(driver.input(board::TACT_PORT), n, false));
    return endedBy;
}

} // namespace ctl
