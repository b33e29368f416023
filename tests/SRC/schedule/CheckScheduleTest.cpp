// SPDX-License-Identifier: GPL-3.0-or-later
#include "SRC/client/CheckSchedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = CheckSchedule::Clock;

// One event at a time offset, then whether a check is due at that moment.
struct Event
{
    // Decides which call of the schedule the event makes: silent(), stepEnded(), or due() with
    // perhaps checked() after it.
    enum Kind
    {
        Answer,    // the simulation answered: is a check due? (and, if so, it is made)
        Silence,   // the simulation kept silent
        StepEnded, // a checkpoint, restore or restart ended
    } kind;
    // Counted from the start of the case, not from the event before.
    std::chrono::milliseconds at;
    // What due() must return. The table leaves it out where no check is expected, and it has no
    // effect on the other kinds.
    bool due = false; // for Answer
};

struct Case
{
    // Becomes part of the test's name below, so it must be unique and hold no spaces or
    // punctuation.
    const char *name;
    std::vector<Event> events;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class CheckScheduleTest : public ::testing::TestWithParam<Case>
{
};

// One schedule lives through all events of a case, so each answer depends on what came before it.
TEST_P(CheckScheduleTest, ChecksOnlyWhenSomethingMayHaveGone)
{
    CheckSchedule schedule;
    // Read once; later times are computed from it, so 60000 ms pass without any waiting.
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < GetParam().events.size(); ++i) {
        const Event &event = GetParam().events[i];
        const Clock::time_point now = start + event.at;
        switch (event.kind) {
        case Event::Silence:
            schedule.silent(now);
            break;
        case Event::StepEnded:
            schedule.stepEnded();
            break;
        case Event::Answer:
            EXPECT_EQ(schedule.due(now), event.due) << "event " << i << " at " << event.at.count() << " ms";
            // Follows the table, not the returned value: after a wrong answer the later events
            // still run against the intended history.
            if (event.due)
                schedule.checked(now);
            break;
        }
    }
}

// In the long case the check at 1600 ms makes 1900 too early and 2600 due again, exactly 1000 ms
// later. At 7300 ms nothing is due although 1100 ms have passed since the check at 6200: the
// repeating has ended by then.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckScheduleTest,
    ::testing::Values(
        Case{"AllWell", {{Event::Answer, 0ms}, {Event::Answer, 300ms}, {Event::Answer, 60000ms}}},
        Case{"OnceAfterAStep",
             {{Event::Answer, 0ms}, {Event::StepEnded, 100ms}, {Event::Answer, 300ms, true}, {Event::Answer, 600ms}}},
        Case{"AtOnceAfterSilenceThenEverySecondForAWhile",
             {{Event::Silence, 0ms},
              {Event::Silence, 1300ms},
              {Event::Answer, 1600ms, true},
              {Event::Answer, 1900ms},
              {Event::Answer, 2600ms, true},
              {Event::Answer, 3500ms},
              {Event::Answer, 3600ms, true},
              {Event::Answer, 6200ms, true},
              {Event::Answer, 6400ms},
              {Event::Answer, 7300ms}}},
        Case{"ANewSilenceStartsAgain",
             {{Event::Silence, 0ms},
              {Event::Answer, 300ms, true},
              {Event::Answer, 600ms},
              {Event::Silence, 900ms},
              {Event::Answer, 1200ms, true}}},
        Case{"AStepDuringUnconfirmedOutputIsCheckedAtOnce",
             {{Event::Silence, 0ms},
              {Event::Answer, 300ms, true},
              {Event::StepEnded, 400ms},
              {Event::Answer, 600ms, true},
              {Event::Answer, 900ms}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
