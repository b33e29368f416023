// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/Scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

using namespace nBoardSim;
using namespace std::chrono_literals;

namespace {

// Runs real timers against a SimClock, whose time is in nanoseconds, so MS is one millisecond.
// Each test adds timers whose actions note a tag in a Recorder, waits until enough have fired and
// compares the tags in order. The actions run while the test's thread is blocked waiting, so what
// both sides touch is guarded by a mutex or is atomic. Short sleeps after the wait give unwanted
// firings time to show up.
constexpr std::uint64_t MS = 1000000;

// Records which timers fired, in order, and lets the test wait for a number of firings.
class Recorder
{
public:
    Scheduler::Action record(int tag)
    {
        return [this, tag] {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fired.push_back(tag);
            m_cv.notify_all();
        };
    }

    // Waits for at least count firings and returns false when the limit passes first. Firings from
    // before the call count too, since the condition is tested before sleeping.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 2000ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, limit, [&] { return m_fired.size() >= count; });
    }

    // Returns a copy made under the lock, so the caller can compare it while timers go on firing.
    std::vector<int> fired()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<int> m_fired;
};

TEST(Scheduler, OneShotTimersFireOnceInTheOrderOfTheirDueTimes)
{
    SimClock clock;
    Scheduler scheduler(clock);
    Recorder recorder;
    const std::uint64_t now = clock.now();
    // Added as 3, 1, 2 so that firing in order of insertion would fail. The second argument is the
    // period, and 0 means the timer fires once.
    scheduler.add(now + 30 * MS, 0, recorder.record(3));
    scheduler.add(now + 10 * MS, 0, recorder.record(1));
    scheduler.add(now + 20 * MS, 0, recorder.record(2));
    ASSERT_TRUE(recorder.waitFor(3));
    // waitFor returns at the third firing, so a timer that wrongly repeats would only be seen
    // after this pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder.fired(), (std::vector<int>{1, 2, 3}));
}

TEST(Scheduler, PeriodicTimersRepeatUntilCancelled)
{
    SimClock clock;
    Scheduler scheduler(clock);
    Recorder recorder;
    const std::uint64_t id = scheduler.add(clock.now() + 5 * MS, 5 * MS, recorder.record(7));
    EXPECT_GE(id, 1u);
    ASSERT_TRUE(recorder.waitFor(3));
    EXPECT_TRUE(scheduler.cancel(id));
    EXPECT_FALSE(scheduler.cancel(id));
    const std::size_t after = recorder.fired().size();
    // Six periods long: a timer that was still alive would add several firings, well over the one
    // allowed.
    std::this_thread::sleep_for(30ms);
    EXPECT_LE(recorder.fired().size(), after + 1); // at most one that was already running
}

TEST(Scheduler, CancelledAndClearedTimersNeverFire)
{
    SimClock clock;
    Scheduler scheduler(clock);
    Recorder recorder;
    const std::uint64_t now = clock.now();
    const std::uint64_t cancelled = scheduler.add(now + 20 * MS, 0, recorder.record(1));
    scheduler.add(now + 20 * MS, 0, recorder.record(2));
    scheduler.add(now + 25 * MS, 0, recorder.record(3));
    scheduler.cancel(cancelled);
    scheduler.clear();
    // Due after all the dropped timers, so once it has fired their times have passed too. It also
    // shows that the scheduler still works after clear().
    scheduler.add(now + 30 * MS, 0, recorder.record(4));
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(recorder.fired(), (std::vector<int>{4}));
}

TEST(Scheduler, SettingTheClockForwardFiresWhatBecameDue)
{
    SimClock clock;
    Scheduler scheduler(clock);
    Recorder recorder;
    scheduler.add(3600000 * MS, 0, recorder.record(1)); // an hour of simulation time
    clock.set(3600000 * MS);
    // The timer is due exactly at the time just set, so a due time equal to the clock counts as
    // reached.
    scheduler.clockChanged();
    EXPECT_TRUE(recorder.waitFor(1, 1000ms));
}

TEST(Scheduler, AHugeDueTimeNeitherOverflowsNorFires)
{
    SimClock clock;
    Scheduler scheduler(clock);
    Recorder recorder;
    // Due time and period are both the largest 64-bit value, and adding them would wrap around to
    // a time that is still huge but wrong. The second timer shows that this one does not hold up
    // the others.
    scheduler.add(~std::uint64_t(0), ~std::uint64_t(0), recorder.record(1));
    scheduler.add(clock.now() + MS, 0, recorder.record(2));
    ASSERT_TRUE(recorder.waitFor(1));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(recorder.fired(), (std::vector<int>{2}));
}

} // namespace

namespace {

TEST(Scheduler, CancelWaitsForTheRunningActionOfThatTimer)
{
    SimClock clock;
    Scheduler scheduler(clock);
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    const std::uint64_t id = scheduler.add(clock.now(), 0, [&] {
        entered.set_value();
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    // Cancelling before the action has begun would simply drop the timer, so the test first waits
    // for the promise. The action then sleeps 50 ms, and finished is true after cancel() only if
    // cancel() waited for it.
    ASSERT_EQ(entered.get_future().wait_for(2s), std::future_status::ready);
    scheduler.cancel(id);
    EXPECT_TRUE(finished);
}

} // namespace
