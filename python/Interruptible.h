// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Blocking calls made from Python: the GIL is released while they block, and Python's signal
// handlers get a turn every SIGNAL_CHECK, so a Ctrl-C ends the call with KeyboardInterrupt. A
// wait still reacts to the line that satisfies it at once: only the signal check is periodic.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <thread>

namespace pyboard {

constexpr std::chrono::milliseconds SIGNAL_CHECK{50};

// Calls slice(until) with the GIL released until it returns true (then true) or the deadline
// passes (then false). A pending KeyboardInterrupt, or any exception of a signal handler, is
// thrown as pybind11::error_already_set.
template <typename Slice>
bool waitInSlices(Slice slice, std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = deadline - now > SIGNAL_CHECK ? now + SIGNAL_CHECK : deadline;
        bool done = false;
        {
            pybind11::gil_scoped_release released;
            done = slice(until);
        }
        if (done)
            return true;
        if (PyErr_CheckSignals() != 0)
            throw pybind11::error_already_set();
        if (Clock::now() >= deadline)
            return false;
    }
}

// Runs work() on a thread of its own and waits for it as above. On a signal, stop() is called
// (it must make work() return soon), the thread is joined and the signal's exception thrown.
template <typename Work, typename Stop>
void runInterruptibly(Work work, Stop stop)
{
    std::promise<void> finished;
    std::future<void> done = finished.get_future();
    std::thread worker([&] {
        try {
            work();
            finished.set_value();
        } catch (...) {
            finished.set_exception(std::current_exception());
        }
    });
    try {
        waitInSlices([&](auto until) { return done.wait_until(until) == std::future_status::ready; },
                     std::chrono::steady_clock::time_point::max());
    } catch (...) {
        stop();
        pybind11::gil_scoped_release released;
        worker.join();
        throw;
    }
    worker.join();
    done.get();
}

} // namespace pyboard
