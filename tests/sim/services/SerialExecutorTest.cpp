// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/SerialExecutor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

using namespace nBoardSim;
using namespace std::chrono_literals;

namespace {

// Exercises a queue that runs posted jobs one after another on its own thread: order, closing,
// bounded posting, exceptions, and destruction from inside a job. Promises steer the timing: where
// jobs must still be waiting, a first job reports that it runs and then blocks on a shared future
// until the test releases it. Waits on futures are limited to 2 s, so a job that does not run
// fails the test.
TEST(SerialExecutor, RunsJobsOneAtATimeInPostingOrder)
{
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::promise<void> done;
    {
        SerialExecutor executor;
        for (int i = 0; i < 50; ++i) {
            executor.post([&, i] {
                // fetch_add returns the count before the increment, so anything but 0 means
                // another job was still inside.
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                order.push_back(i);
                running.fetch_sub(1);
            });
        }
        // Posted last, so its signal means that the 50 jobs before it have run.
        executor.post([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
    }
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(SerialExecutor, CloseDropsQueuedJobsAndRefusesNewOnes)
{
    SerialExecutor executor;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    executor.post([&] {
        started.set_value();
        released.wait_for(2s);
    });
    executor.post([&] { ++ran; });
    ASSERT_EQ(started.get_future().wait_for(2s), std::future_status::ready);
    // The first job still blocks here, so the second one is waiting in the queue and gets dropped:
    // ran stays 0.
    executor.close();
    EXPECT_FALSE(executor.post([&] { ++ran; }));
    release.set_value();
    executor.join();
    EXPECT_TRUE(executor.isFinished());
    EXPECT_EQ(ran, 0);
}

TEST(SerialExecutor, ABoundedPostDropsTheOldestWaitingJobsAndKeepsTheRestInOrder)
{
    SerialExecutor executor;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> order;
    executor.post([&] {
        started.set_value();
        released.wait_for(2s);
    });
    ASSERT_EQ(started.get_future().wait_for(2s), std::future_status::ready);
    // The running job does not count: three may wait.
    const std::size_t expectedDrops[] = {0, 0, 0, 1, 1};
    for (int i = 0; i < 5; ++i) {
        // 99 is no possible answer here, so a 0 proves that post() wrote the count.
        std::size_t dropped = 99;
        // Jobs 0, 1 and 2 fill the three places; job 3 pushes out 0 and job 4 pushes out 1, which
        // leaves 2, 3, 4.
        EXPECT_TRUE(executor.post([&order, i] { order.push_back(i); }, 3, dropped));
        EXPECT_EQ(dropped, expectedDrops[i]) << i;
    }
    release.set_value();
    // Unlike close(), finish() lets the waiting jobs run, yet later posts are refused.
    executor.finish();
    executor.join();
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));
    std::size_t dropped = 99;
    EXPECT_FALSE(executor.post([] {}, 3, dropped));
    EXPECT_EQ(dropped, 0u);
}

TEST(SerialExecutor, AJobMayCloseItsOwnExecutorAndAThrowingJobIsContained)
{
    SerialExecutor executor;
    std::promise<void> closed;
    // An int is no std::exception, so a handler for that type alone would not contain it.
    executor.post([] { throw 42; });
    executor.post([&] {
        executor.close();
        executor.join(); // from its own thread: must not wait for itself
        closed.set_value();
    });
    ASSERT_EQ(closed.get_future().wait_for(2s), std::future_status::ready);
    executor.join();
    EXPECT_TRUE(executor.isFinished());
}

} // namespace

namespace {

TEST(SerialExecutor, TheLastOwnerMayBeOneOfItsOwnJobs)
{
    auto executor = std::make_shared<SerialExecutor>();
    std::promise<void> destroyed;
    std::weak_ptr<SerialExecutor> watch = executor;
    executor->post([&executor, &destroyed] {
        // This drops the sole strong reference. The job reads its captures again afterwards, so
        // the running job must outlive the executor.
        executor.reset(); // the executor goes away under its own running job
        destroyed.set_value();
    });
    ASSERT_EQ(destroyed.get_future().wait_for(2s), std::future_status::ready);
    EXPECT_TRUE(watch.expired());
}

} // namespace
