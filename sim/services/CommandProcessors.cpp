// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/CommandProcessors.h"

#include "sim/console/EntryText.h"
#include "sim/console/Trace.h"
#include "sim/services/CurrentCaller.h"

namespace nBoardSim {

using vlmExtAppsCommandProcessorPhysicalLayer::CommandProcessor;

namespace {

// A result text on one trace line: line breaks shown as \n and \r.
std::string oneLine(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        // Backslashes already in the text are left as they are, so the original cannot be rebuilt
        // from the trace.
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

} // namespace

CommandProcessors::CommandProcessors(Trace &trace, CurrentCaller &caller, std::uint32_t callTimeoutMs)
    : m_trace(trace), m_caller(caller), m_callTimeoutMs(callTimeoutMs)
{
}

// Queued calls capture `this`, so the thread must end before the members do.
CommandProcessors::~CommandProcessors()
{
    closeAll();
}

ErrorCode CommandProcessors::create(const std::string &name, const std::string &processorSIOR)
{
    {
        // Spares the client a narrowing for a name already taken. The lock is then released, as
        // narrowing may wait for the client, so this result can be out of date by the time of the
        // insertion.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_processors.count(name) > 0)
            return ERR_ALREADY_EXISTS;
    }
    ProcessorVar reference = narrowClient<CommandProcessor>(processorSIOR, m_callTimeoutMs);
    if (CORBA::is_nil(reference.in()))
        return ERR_BAD_REFERENCE;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Decides for good: of two creates racing for one name, the second gets ERR_ALREADY_EXISTS
    // here.
    if (!m_processors.emplace(name, Processor{reference, {}}).second)
        return ERR_ALREADY_EXISTS;
    m_trace.line("processor-created " + name);
    return ERR_NONE;
}

ErrorCode CommandProcessors::addCommand(const std::string &processor, const Command &command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_processors.find(processor);
    if (it == m_processors.end())
        return ERR_UNKNOWN_NAME;
    std::vector<Command> &commands = it->second.commands;
    // Names stay unique within a processor. A command added again takes over the old one's place
    // in the list, without a trace line.
    for (Command &existing : commands) {
        if (existing.name == command.name) {
            existing = command;
            return ERR_NONE;
        }
    }
    commands.push_back(command);
    m_trace.line("command-added " + processor + " " + escapeToken(command.name));
    return ERR_NONE;
}

// Calls queued before still go out, as each job holds its own reference.
ErrorCode CommandProcessors::destroy(const std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_processors.erase(name) == 0)
        return ERR_UNKNOWN_NAME;
    m_trace.line("processor-destroyed " + name);
    return ERR_NONE;
}

std::vector<std::string> CommandProcessors::names() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    for (const auto &entry : m_processors)
        result.push_back(entry.first);
    return result;
}

// Returns a copy, usable without the lock. An unknown processor gives an empty list, just like one
// without commands.
std::vector<CommandProcessors::Command> CommandProcessors::commands(const std::string &processor) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_processors.find(processor);
    return it == m_processors.end() ? std::vector<Command>() : it->second.commands;
}

// True means only that the call was queued; its outcome appears in the trace. The arguments are
// not checked against the added commands.
bool CommandProcessors::call(const std::string &processor, const std::vector<std::string> &arguments)
{
    ProcessorVar reference;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_processors.find(processor);
        if (it == m_processors.end())
            return false;
        // Assigning the _var duplicates the reference, so it stays valid if the processor is
        // destroyed before the job runs.
        reference = it->second.reference;
    }
    return m_executor.post([this, processor, reference, arguments] { callNow(processor, reference, arguments); });
}

// Emptied first, so that call finds no processor while the thread winds down. The join is outside
// the lock because callNow takes it when a client is gone.
void CommandProcessors::closeAll()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_processors.clear();
    }
    m_executor.close();
    m_executor.join();
}

// Runs as a job of m_executor, with m_mutex free during the client's call.
void CommandProcessors::callNow(const std::string &name, ProcessorVar reference,
                                const std::vector<std::string> &arguments)
{
    m_caller.set("command:" + name);
    vlmExtAppsCommandProcessorPhysicalLayer::StringList list;
    // The length must be set first, as elements may only be assigned within it. Each assignment
    // from a const char pointer copies the text.
    list.length(static_cast<CORBA::ULong>(arguments.size()));
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        list[i] = arguments[i].c_str();
    // Owns the returned string and frees it on every way out.
    CORBA::String_var result;
    CORBA::Long errorCode = 0;
    CallFailure failure;
    if (!callClient([&] { result = reference->doProcess(list, errorCode); }, failure)) {
        m_trace.line("call-failed " + name + " " + reasonText(failure));
        // There is no grace period here: the first failure as gone removes the processor. After
        // other failures it stays registered.
        if (failure == CallFailure::Gone) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto it = m_processors.find(name);
            // Only the processor that failed: the client may have made a new one of that name.
            if (it != m_processors.end() && it->second.reference.in() == reference.in()) {
                m_processors.erase(it);
                m_trace.line("processor-destroyed " + name);
            }
        }
        return;
    }
    m_trace.line("result " + name + " " + oneLine(result.in() ? result.in() : ""));
    // Built from `list` after the call and not from `arguments`, so it shows the list as the call
    // left it.
    std::string returned = "arguments " + name;
    for (CORBA::ULong i = 0; i < list.length(); ++i)
        returned += " " + escapeToken(list[i].in());
    m_trace.line(returned);
    if (errorCode != 0)
        m_trace.line("handler-error command:" + name + " " + std::to_string(errorCode));
}

} // namespace nBoardSim
