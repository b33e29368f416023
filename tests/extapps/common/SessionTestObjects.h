// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The application's side in the session tests: participants, callbacks, handlers and processors
// that record what reached them.

#include "extapps/CallBack.h"
#include "extapps/CheckpointRestoreClient.h"
#include "extapps/ExtAppsClient.h"
#include "extapps/Message.h"
#include "extapps/RemoteCommandProcessor.h"
#include "extapps/RemoteMessageHandler.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace session_test {

// Texts of what happened, readable from any thread, with a bounded wait for a count.
class Record
{
public:
    void add(const std::string &entry)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries;
    }
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entries.size();
    }
    bool waitForSize(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_entries.size() >= count; });
    }

private:
    mutable std::mutex m_lock;         // guards m_entries
    std::condition_variable m_changed; // an entry was added
    std::vector<std::string> m_entries;
};

class RecordingParticipant : public vlmExtApps::CheckpointRestoreClient
{
public:
    // Takes part at the end of its own constructor, when every member its notifications use is
    // built. The tests notify a class derived from it only after its construction.
    explicit RecordingParticipant(vlmExtApps::ExtAppsClient *session) : CheckpointRestoreClient(session)
    {
        if (session)
            session->addCheckpointRestoreClient(this);
    }
    ~RecordingParticipant() override { withdraw(); }

    bool checkpointAnswer = true;
    bool restoreAnswer = true;
    std::function<void()> duringCheckpoint; // runs inside checkpoint()
    std::function<void()> duringBegin;      // runs inside beginOfCheckpointing(), beginOfRestore(), beginOfStart()
    Record record;

    bool checkpoint(const std::string &text1, const std::string &text2, std::int32_t number) override
    {
        record.add("checkpoint " + text1 + " " + text2 + " " + std::to_string(number));
        if (duringCheckpoint)
            duringCheckpoint();
        return checkpointAnswer;
    }
    bool restore(const std::string &text1, const std::string &text2, std::int32_t number) override
    {
        record.add("restore " + text1 + " " + text2 + " " + std::to_string(number));
        return restoreAnswer;
    }
    void beginOfCheckpointing() override { begin("beginOfCheckpointing"); }
    void endOfCheckpointing() override { record.add("endOfCheckpointing"); }
    void checkpointingFailed(const std::string &reason) override { record.add("checkpointingFailed " + reason); }
    void beginOfRestore() override { begin("beginOfRestore"); }
    void endOfRestore() override { record.add("endOfRestore"); }
    void restoreFailed(const std::string &reason) override { record.add("restoreFailed " + reason); }
    void beginOfStart() override { begin("beginOfStart"); }
    void simulationStarted() override { record.add("simulationStarted"); }
    void simulationStartAborted(const std::string &reason) override { record.add("simulationStartAborted " + reason); }
    void terminateSession(bool &accept) override { record.add(std::string("terminateSession ") + (accept ? "1" : "0")); }

private:
    void begin(const char *what)
    {
        record.add(what);
        if (duringBegin)
            duringBegin();
    }
};

class TestCallBack : public vlmExtApps::CallBack
{
public:
    ~TestCallBack() override { withdraw(); }
    void execute() override
    {
        std::ostringstream thread;
        thread << std::this_thread::get_id();
        record.add(thread.str());
        if (onExecute)
            onExecute(*this);
    }
    void setErrorCode(std::int32_t code) { m_errorCode = code; }

    Record record; // the id of the thread of each run
    std::function<void(TestCallBack &)> onExecute;
};

class TestHandler : public vlmExtApps::RemoteMessageHandler
{
public:
    ~TestHandler() override { withdraw(); }
    // One text per message: its entries as unsigned 32-bit numbers, separated by blanks.
    void handleMessage(vlmExtApps::Message &message) override
    {
        std::string text;
        while (!message.atEnd()) {
            unsigned int value = 0;
            message >> value;
            text += (text.empty() ? "" : " ") + std::to_string(value);
        }
        record.add(text);
    }

    Record record;
};

class TestProcessor : public vlmExtApps::RemoteCommandProcessor
{
public:
    TestProcessor(vlmExtApps::ExtAppsClient *session, const std::string &name, bool polled)
        : RemoteCommandProcessor(session, name, polled)
    {
    }
    ~TestProcessor() override { withdraw(); }
    // Appends "seen" to the arguments and answers with them joined by '+'.
    std::string doProcess(std::vector<std::string> &arguments) override
    {
        std::ostringstream thread;
        thread << std::this_thread::get_id();
        record.add(thread.str());
        if (onProcess)
            onProcess(*this);
        std::string joined;
        for (const std::string &argument : arguments)
            joined += (joined.empty() ? "" : "+") + argument;
        arguments.push_back("seen");
        return joined;
    }
    void setErrorCode(std::int32_t code) { m_errorCode = code; }

    Record record; // the id of the thread of each run
    std::function<void(TestProcessor &)> onProcess;
};

inline std::string currentThread()
{
    std::ostringstream thread;
    thread << std::this_thread::get_id();
    return thread.str();
}

} // namespace session_test
