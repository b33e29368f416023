// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Checkpoint, restore and restart of the simulation, asked for through its control service with a
// session of the client library. The session registers with the simulation like any client, and
// its notifications tell when a request is done.

#include <chrono>
#include <memory>
#include <string>

namespace ctl {

class SimControlLink
{
public:
    using Clock = std::chrono::steady_clock;

    // A session with the simulation whose vlmExtApps service has this SIOR; null and *error
    // filled when it cannot be made or the simulation has no control service.
    static std::unique_ptr<SimControlLink> connect(const std::string &extAppsSIOR, std::string *error);
    ~SimControlLink();
    SimControlLink(const SimControlLink &) = delete;
    SimControlLink &operator=(const SimControlLink &) = delete;

    // Each returns once the simulation reported the end of the request; false with the reason
    // when it failed or did not end by the deadline.
    bool checkpoint(const std::string &name, Clock::time_point deadline, std::string *error);
    bool restore(const std::string &name, Clock::time_point deadline, std::string *error);
    bool restart(Clock::time_point deadline, std::string *error);

private:
    struct Parts;
    explicit SimControlLink(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

} // namespace ctl
