// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/WatchView.h"

#include "board/DigitText.h"
#include "board/Wiring.h"

#include <curses.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace ctl {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds KEY_HOLD{100};
constexpr int REDRAW_MS = 30;

// endwin() however the view is left.
class CursesScreen
{
public:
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
    CursesScreen(const CursesScreen &) = delete;
    CursesScreen &operator=(const CursesScreen &) = delete;
};

std::string hexOrUnknown(const std::optional<std::uint32_t> &value)
{
    if (!value)
        return "----------";
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(*value));
    return text;
}

void draw(const BoardState::Snapshot &state, const BoardDriver &driver, const std::string &title)
{
    erase();
    mvprintw(0, 0, "%s", title.c_str());
    const std::optional<bool> led = state.ledLit();
    mvprintw(2, 2, "LED  %s", !led ? "( ? )" : *led ? "(***) on" : "(   ) off");

    const std::uint8_t left = state.outputs[board::LEFT_DIGIT_PORT] ? board::digitMask(*state.outputs[board::LEFT_DIGIT_PORT]) : 0;
    const std::uint8_t right = state.outputs[board::RIGHT_DIGIT_PORT] ? board::digitMask(*state.outputs[board::RIGHT_DIGIT_PORT]) : 0;
    const std::vector<std::string> l = digitFigure(left);
    const std::vector<std::string> r = digitFigure(right);
    for (std::size_t row = 0; row < l.size(); ++row)
        mvprintw(4 + static_cast<int>(row), 4, "%s  %s", l[row].c_str(), r[row].c_str());
    const std::optional<std::string> digits = state.digits();
    mvprintw(10, 2, "digits \"%s\"", digits ? digits->c_str() : "??");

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
    mvprintw(19, 2, "keys: 1-4 press tact switch, a-h toggle DIP 1-8, q quit");
    if (state.relayEnded)
        mvprintw(20, 2, "PinRelay ended (exit code %d); q quits", state.relayExitCode);
    refresh();
}

} // namespace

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

int runWatchView(BoardState &state, BoardDriver &driver, const std::string &title, const sigset_t &quitSignals)
{
    CursesScreen screen;
    std::array<std::optional<Clock::time_point>, board::TACT_COUNT + 1> releaseAt{};
    const timespec noWait{0, 0};
    int endedBy = 0;
    for (;;) {
        endedBy = sigtimedwait(&quitSignals, nullptr, &noWait);
        if (endedBy > 0)
            break;
        endedBy = 0;
        const Clock::time_point now = Clock::now();
        for (int n = 1; n <= board::TACT_COUNT; ++n) {
            auto &at = releaseAt[static_cast<std::size_t>(n)];
            if (at && now >= *at) {
                driver.setInput(board::TACT_PORT, board::withTact(driver.input(board::TACT_PORT), n, false));
                at.reset();
            }
        }
        draw(state.snapshot(), driver, title);
        const int key = getch();
        if (key == 'q' || key == 'Q')
            break;
        if (key >= '1' && key < '1' + board::TACT_COUNT) {
            const int n = key - '0';
            auto &at = releaseAt[static_cast<std::size_t>(n)];
            if (!at)
                driver.setInput(board::TACT_PORT, board::withTact(driver.input(board::TACT_PORT), n, true));
            at = Clock::now() + KEY_HOLD;
        } else if (key >= 'a' && key < 'a' + board::DIP_COUNT) {
            const int n = key - 'a' + 1;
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
