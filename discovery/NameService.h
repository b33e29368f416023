// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Client-side wrapper of one simulation's name service: no broker exception leaves it; the
// outcome of the last call is kept as an error code.

#include "HVNameServicePhysicalLayer.hh"

#include <cstdint>
#include <string>
#include <vector>

namespace HVNameServiceTransportLayer {

class NameService
{
public:
    // A new wrapper owned by the caller, or null when sior is empty, malformed, unreachable or
    // names an object of another interface.
    static NameService *fromSIOR(const std::string &sior);

    virtual ~NameService();
    NameService(const NameService &) = delete;
    NameService &operator=(const NameService &) = delete;

    // The SIOR registered under objectName; empty text on failure.
    std::string getSIOR(const std::string &objectName);
    // Sends selector and objectNames, replaces objectNames by the reply and returns the remote
    // result; 0 on failure, objectNames unchanged.
    std::uint32_t collectObjects(const std::string &selector, std::vector<std::string> &objectNames);
    // Resets the own error code, then asks the name service to reset its one (oneway).
    void clearErrorCode();
    // The simulation's code of the last call, or -1, -2, -3 when the call did not complete.
    std::int32_t getErrorCode() const { return m_errorCode; }

    // A call time-out counts as alive for isAlive only; neither touches the error code.
    bool isAlive();
    bool isAliveStrict();
    // The stringified reference of the wrapped name service.
    std::string getSIOR() const;

private:
    explicit NameService(HVNameServicePhysicalLayer::NameService_ptr reference);

    HVNameServicePhysicalLayer::NameService_var m_reference;
    std::int32_t m_errorCode = 0;
};

} // namespace HVNameServiceTransportLayer
