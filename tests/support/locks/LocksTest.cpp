// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/Mutex.h"
#include "support/MutexRegistry.h"
#include "support/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Runs fn on another thread and returns its result (bounded: the test fails rather than hangs).
template <typename Fn>
auto onOtherThread(Fn fn)
{
    // The async policy forces a new thread. A deferred call would run on the caller, who may hold
    // the recursive mutex, and tryLock() would then succeed where the tests expect it to fail.
    auto future = std::async(std::launch::async, fn);
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready);
    return future.get();
}

} // namespace

// Each hold counts, whether taken by lock() or tryLock(), and needs an unlock() of its own before
// another thread can get the mutex.
TEST(MutexTest, IsRecursiveAndCountsHolds)
{
    Mutex mutex;
    EXPECT_EQ(mutex.lockCount(), 0);
    mutex.lock();
    mutex.lock();
    EXPECT_TRUE(mutex.tryLock()); // the holder may take it again without waiting
    EXPECT_EQ(mutex.lockCount(), 3);
    mutex.unlock();
    mutex.unlock();
    mutex.unlock();
    EXPECT_EQ(mutex.lockCount(), 0);
    // Asked from another thread, because this one could take a recursive mutex even with a hold
    // left over.
    EXPECT_TRUE(onOtherThread([&] {
        const bool taken = mutex.tryLock();
        // A hold belongs to the thread that took it, so it is given back before that thread ends.
        if (taken)
            mutex.unlock();
        return taken;
    }));
}

// A failed try must leave the holder's count at 1, neither raising nor clearing it.
TEST(MutexTest, TryLockFromAnotherThreadFailsAndKeepsTheCount)
{
    Mutex mutex;
    mutex.lock();
    EXPECT_FALSE(onOtherThread([&] { return mutex.tryLock(); }));
    EXPECT_EQ(mutex.lockCount(), 1);
    mutex.unlock();
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(MutexTest, LockWaitsForTheHolder)
{
    Mutex mutex;
    std::atomic<bool> released{false};
    std::atomic<bool> enteredBeforeRelease{false};
    mutex.lock();
    std::thread other([&] {
        MutexGuard guard(mutex);
        // Evaluated once the guard has the mutex. The main thread sets released before it unlocks,
        // so a lock that really waited reads true and stores false here.
        enteredBeforeRelease = !released;
    });
    // Gives the other thread time to reach the lock. Should it arrive later, the test still passes
    // but has not seen it wait.
    std::this_thread::sleep_for(50ms);
    released = true;
    mutex.unlock();
    other.join();
    EXPECT_FALSE(enteredBeforeRelease);
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(MutexTest, GuardsKeepUpdatesFromManyThreadsWhole)
{
    Mutex mutex;
    // A plain long on purpose: the mutex alone keeps the increments whole, and lost updates would
    // leave less than 4 * 20000 = 80000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                MutexGuard outer(mutex);
                // The inner guard is released first and must leave the outer hold in place.
                MutexGuard inner(mutex);
                ++counter;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(mutex.lockCount(), 0);
}

TEST(TryLockGuardTest, UnlocksOnlyWhenTheTrySucceeded)
{
    Mutex mutex;
    {
        TryLockGuard guard(&mutex);
        EXPECT_TRUE(guard.isLocked());
        EXPECT_EQ(mutex.lockCount(), 1);
    }
    EXPECT_EQ(mutex.lockCount(), 0);

    // Held by another thread: the guard fails and must not release the other thread's hold.
    std::promise<void> held;
    std::promise<void> done;
    std::thread holder([&] {
        mutex.lock();
        held.set_value();
        done.get_future().wait_for(5s);
        mutex.unlock();
    });
    // Without this wait the guard below could run before the holder has locked, and would then
    // succeed.
    ASSERT_EQ(held.get_future().wait_for(5s), std::future_status::ready);
    {
        TryLockGuard guard(&mutex);
        EXPECT_FALSE(guard.isLocked());
    }
    // Read after the failed guard is gone: the 1 is the holder's own hold, and the failed
    // tryLock() below confirms that the mutex is still taken.
    EXPECT_EQ(mutex.lockCount(), 1);
    EXPECT_FALSE(mutex.tryLock());
    done.set_value();
    holder.join();
    EXPECT_EQ(mutex.lockCount(), 0);
}

// The semaphore holds one signal at most. A second one is not stored but answered with EOVERFLOW
// and a warning, so two signals satisfy a single wait.
TEST(SemaphoreTest, SecondSignalWarnsAndOnlyOneWaitSucceeds)
{
    Semaphore semaphore;
    ::testing::internal::CaptureStderr();
    semaphore.signal();
    semaphore.signal();
    // The whole text is compared, so the first signal must have printed nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "WARNING: signalling the semaphore failed with error code " + std::to_string(EOVERFLOW) + "\n");

    // The signal is already there, so the wait must end long before its 5000 ms; 1 s leaves room
    // for a slow machine.
    const auto start = Clock::now();
    EXPECT_TRUE(semaphore.wait(5000));
    EXPECT_LT(Clock::now() - start, 1s);

    // No signal is left, so this wait runs into its limit and must not give up before the 60 ms
    // are over.
    const auto second = Clock::now();
    EXPECT_FALSE(semaphore.wait(60));
    EXPECT_GE(Clock::now() - second, 60ms);
}

// A limit of 0 makes wait() a poll: false with nothing signalled, true when a signal is there to
// take.
TEST(SemaphoreTest, WaitWithZeroTimeOutReturnsAtOnce)
{
    Semaphore semaphore;
    const auto start = Clock::now();
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_LT(Clock::now() - start, 1s);
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0));
}

TEST(SemaphoreTest, SignalFromAnotherThreadWakesTheWaiter)
{
    Semaphore semaphore;
    std::thread signaller([&] {
        // The delay makes it likely that the main thread is already blocked in wait() when the
        // signal comes.
        std::this_thread::sleep_for(30ms);
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.wait(5000));
    signaller.join();

    // The unlimited wait, with the signal already given.
    semaphore.signal();
    semaphore.wait();
    // The poll shows that the unlimited wait used up the signal.
    EXPECT_FALSE(semaphore.wait(0));
}

// The registry is one per process, reached through instance(), so it is destroyed after each test
// and the next one starts without it. A test's local mutexes are gone before TearDown() runs, so
// they leave while the registry still exists. destroy() must also cope with no registry, as in the
// first test below.
class MutexRegistryTest : public ::testing::Test
{
protected:
    void TearDown() override { MutexRegistry::destroy(); }
};

TEST_F(MutexRegistryTest, WithoutARegistryNothingIsListedOrPrinted)
{
    ASSERT_EQ(MutexRegistry::instance(), nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        Mutex mutex;
        mutex.lock();
        mutex.unlock();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(MutexRegistry::instance(), nullptr);
}

TEST_F(MutexRegistryTest, ReportsHeldMutexesCreatedAfterTheRegistry)
{
    Mutex earlier; // constructed before the registry: never listed
    MutexRegistry::create();
    MutexRegistry *registry = MutexRegistry::instance();
    ASSERT_NE(registry, nullptr);

    // Only the order of construction decides what is listed: both of these come after create(),
    // while earlier does not, although it is locked too.
    Mutex held;
    Mutex free;
    earlier.lock();
    held.lock();
    {
        Mutex destroyed; // unregistered by its destructor; reporting must not touch it
        destroyed.lock();
        destroyed.unlock();
    }
    ::testing::internal::CaptureStdout();
    registry->reportLockedMutexes();
    // One line for held: earlier is unknown to the registry, free is not locked, and destroyed has
    // left the list.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Locked mutex found! Lock count: 1\n");

    held.lock();
    ::testing::internal::CaptureStdout();
    registry->reportLockedMutexes();
    // A second hold raises the count in the same line and adds no line of its own.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Locked mutex found! Lock count: 2\n");
    held.unlock();
    held.unlock();
    earlier.unlock();

    ::testing::internal::CaptureStdout();
    registry->reportLockedMutexes();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// suspendAll() is all or nothing: with one mutex held it reports false and must leave no lock
// behind, neither on the other mutexes nor on the registry's own.
TEST_F(MutexRegistryTest, SuspendFailsWhileOneIsHeldAndLeavesEverythingUsable)
{
    MutexRegistry::create();
    MutexRegistry *registry = MutexRegistry::instance();
    Mutex held;
    Mutex free;
    held.lock();

    EXPECT_FALSE(registry->suspendAll());
    EXPECT_FALSE(registry->isSuspended());

    // Every mutex and the registry itself still work, from this thread and others.
    free.lock();
    EXPECT_EQ(free.lockCount(), 1);
    free.unlock();
    // Asked from another thread, since this one holds the mutex and would get it again.
    EXPECT_FALSE(onOtherThread([&] { return held.tryLock(); }));
    EXPECT_TRUE(onOtherThread([&] {
        const bool taken = free.tryLock();
        if (taken)
            free.unlock();
        return taken;
    }));
    {
        Mutex later; // registering needs the registry's own mutex
        later.lock();
        ::testing::internal::CaptureStdout();
        registry->reportLockedMutexes();
        // One line each for held and later; free was unlocked again and is left out.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "Locked mutex found! Lock count: 1\nLocked mutex found! Lock count: 1\n");
        later.unlock();
    }
    held.unlock();

    // With nothing held, suspension succeeds and resuming gives working locks again.
    EXPECT_TRUE(registry->suspendAll());
    EXPECT_TRUE(registry->isSuspended());
    registry->resumeAll();
    EXPECT_FALSE(registry->isSuspended());
    held.lock();
    // After the resume a lock must again keep other threads out, not merely return.
    EXPECT_FALSE(onOtherThread([&] { return held.tryLock(); }));
    held.unlock();
    Mutex afterResume;
    afterResume.lock();
    afterResume.unlock();
}
