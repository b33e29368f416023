// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the firmware sent on its serial line, as the front ends see it: the last KEEP bytes with
// the time each piece came, a count of every byte so far (positions are counted from the first
// byte the log took), and waits that wake on every piece. Memory stays within about twice KEEP
// however fast the firmware prints. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ctl {

class SerialLog
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t KEEP = 1024 * 1024;
    // Most pieces whose arrival time is kept; beyond that the oldest times go.
    static constexpr std::size_t PIECES = 16 * 1024;

    // `lost`: bytes the simulation dropped just before these because we did not take them fast
    // enough. Wakes every wait.
    void append(const std::string &bytes, std::uint64_t lost, Clock::time_point at);
    // Sees every piece after the log took it (on the thread that appends), for a recording; null
    // stops.
    void setObserver(std::function<void(const std::string &bytes, Clock::time_point at)> observer);
    // Wakes the waits, so that they look at their stop condition again.
    void wake();

    // The position after the last byte so far.
    std::uint64_t end() const;
    // Bytes the simulation reported lost so far.
    std::uint64_t lost() const;
    // What came from position `from` on (what is still kept of it); *start gets where that begins.
    std::string since(std::uint64_t from, std::uint64_t *start = nullptr) const;
    // The last `count` bytes.
    std::string tail(std::size_t count) const;
    // What came within `span` before `now`.
    std::string recent(Clock::duration span, Clock::time_point now = Clock::now()) const;

    // Where `text` first occurs in what came from `from` on: the position just past it.
    std::optional<std::uint64_t> find(const std::string &text, std::uint64_t from) const;
    // Waits until find() has an answer, the deadline passes or `stop` (checked on every wake-up)
    // says to give up.
    std::optional<std::uint64_t> waitFor(const std::string &text, std::uint64_t from, Clock::time_point deadline,
                                         const std::function<bool()> &stop = {}) const;
    // Waits until the log has passed position `position`, as waitFor.
    bool waitForEnd(std::uint64_t position, Clock::time_point deadline, const std::function<bool()> &stop = {}) const;

private:
    struct Piece
    {
        std::uint64_t start;
        Clock::time_point at;
    };
    // Call with m_mutex held.
    std::optional<std::uint64_t> findLocked(const std::string &text, std::uint64_t from) const;

    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_changed;
    std::string m_bytes;         // the kept bytes; m_bytes[0] is at position m_base
    std::uint64_t m_base = 0;
    std::uint64_t m_lost = 0;
    std::deque<Piece> m_pieces;  // oldest first
    std::uint64_t m_wakes = 0;
    std::mutex m_observerMutex; // guards m_observer; held while it runs, so null stops it at once
    std::function<void(const std::string &, Clock::time_point)> m_observer;
};

} // namespace ctl
