// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sim/services/ClientCall.h"
#include "sim/services/ErrorCodes.h"
#include "sim/services/SerialExecutor.h"

#include "vlmExtAppsCommandProcessorPhysicalLayer.hh"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace nBoardSim {

class CurrentCaller;
class Trace;

// The clients' command processors and the commands they offer. The console calls doProcess on
// them; the calls run one at a time on a thread of their own. Any thread.
class CommandProcessors
{
public:
    struct Command
    {
        std::string name;
        std::uint32_t number1;
        std::uint32_t number2;
        std::string text1;
        std::string text2;
    };

    CommandProcessors(Trace &trace, CurrentCaller &caller, std::uint32_t callTimeoutMs);
    // Waits for a running call.
    ~CommandProcessors();
    CommandProcessors(const CommandProcessors &) = delete;
    CommandProcessors &operator=(const CommandProcessors &) = delete;

    ErrorCode create(const std::string &name, const std::string &processorSIOR);
    // A command of the same name is replaced.
    ErrorCode addCommand(const std::string &processor, const Command &command);
    ErrorCode destroy(const std::string &name);
    std::vector<std::string> names() const;
    std::vector<Command> commands(const std::string &processor) const;
    // Queues doProcess with `arguments`; traces "result PROCESSOR TEXT" and "arguments PROCESSOR
    // ARG..." when it returns, "call-failed PROCESSOR REASON" when it does not. False when there
    // is no such processor.
    bool call(const std::string &processor, const std::vector<std::string> &arguments);
    void closeAll();

private:
    using ProcessorVar = vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor_var;

    struct Processor
    {
        ProcessorVar reference;
        std::vector<Command> commands;
    };

    void callNow(const std::string &name, ProcessorVar reference, const std::vector<std::string> &arguments);

    Trace &m_trace;
    CurrentCaller &m_caller;
    const std::uint32_t m_callTimeoutMs;

    mutable std::mutex m_mutex; // guards m_processors
    std::map<std::string, Processor> m_processors;
    SerialExecutor m_executor; // the thread of the console's calls
};

} // namespace nBoardSim
