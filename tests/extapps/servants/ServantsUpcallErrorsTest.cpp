// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServantsFixture.h"

#include <stdexcept>

using namespace servants_test;
using vlmExtApps::Message;

namespace {

// Runs one table of throwing actions through the upcalls of a handler, a callback and a command
// processor. For each row a test installs the action, makes the call through a stub and compares
// two things: the exception the caller got, and the ERROR line on stderr, built from the
// operation's name and the row's reason. The handler and callback tests then remove the action and
// call again, to see that the servant still answers.
struct Thrower
{
    const char *what;
    std::function<void(Message &)> act; // runs inside the application's upcall
    std::string expectedException; // the system exception the caller gets
    std::string expectedReason;
};

const std::vector<Thrower> &throwers()
{
    // The first two rows rely on the message {4, 1} from portMessage: its two unsigned entries are
    // used up before the third read, and its first entry cannot be read as a string.
    static const std::vector<Thrower> table = {
        {"reading past the end", [](Message &m) { unsigned int a, b, c; m >> a >> b >> c; }, "UNKNOWN",
         "read past the last entry of the message"},
        {"reading the wrong type", [](Message &m) { std::string s; m >> s; }, "UNKNOWN",
         "message entry of type 2 read as type 8"},
        {"standard exception", [](Message &) { throw std::runtime_error("disk on fire"); }, "UNKNOWN", "disk on fire"},
        {"CORBA system exception", [](Message &) { throw CORBA::BAD_PARAM(); }, "BAD_PARAM", "BAD_PARAM"},
        {"anything else", [](Message &) { throw 17; }, "UNKNOWN", "unknown exception"},
    };
    return table;
}

std::string expectedLine(const char *operation, const Thrower &t)
{
    // For the handler and "disk on fire" this gives: ERROR: handleRawMessage upcall threw (disk on
    // fire); the caller gets a system exception.
    return std::string("ERROR: ") + operation + " upcall threw (" + t.expectedReason +
           "); the caller gets a system exception\n";
}

// "code=N" for a reply, the exception's name for a call that ended with a system exception.
std::string outcome(const std::function<std::int32_t()> &call)
{
    try {
        // The call runs inside the try block, so a system exception raised while waiting for the
        // reply is turned into its name, such as UNKNOWN.
        return "code=" + std::to_string(call());
    } catch (const CORBA::SystemException &e) {
        return e._name();
    }
}

Message &portMessage()
{
    static Message message;
    // Filled on first use only; without this check each call would append two more entries and the
    // read past the end would no longer fail.
    if (message.entryCount() == 0)
        message << 4u << 1u;
    // Earlier readers have moved the read position. Without the rewind, the wrong-type row would
    // start at the end of the message and fail for the wrong reason.
    message.rewind();
    return message;
}

} // namespace

// An exception of the application's code reaches the caller as a system exception, with one
// ERROR line; the servant's own code is untouched and the next call is served normally.
TEST(UpcallErrorTest, HandlerExceptionEndsTheCallWithASystemException)
{
    TestHandler handler;
    // A code other than 0, so it can be seen that the exception neither clears nor replaces it.
    handler.setErrorCode(5);
    auto stub = stubFor<HandlerStub>(handler.getSIOR());
    const std::string raw = portMessage().toRaw();
    for (const Thrower &t : throwers()) {
        SCOPED_TRACE(t.what);
        handler.onMessage = [&](Message &m, TestHandler &) { t.act(m); };
        ::testing::internal::CaptureStderr();
        const std::string ended = outcome([&] { return deliver(stub, raw); });
        // Compares the whole captured output, so a second line or any other text would fail as
        // well.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLine("handleRawMessage", t));
        EXPECT_EQ(ended, t.expectedException);
        EXPECT_EQ(handler.getErrorCode(), 5);

        handler.onMessage = nullptr;
        // With the action removed the call ends normally, and its reply carries the 5 set before
        // the loop.
        EXPECT_EQ(deliver(stub, raw), 5);
    }
}

TEST(UpcallErrorTest, CallBackExceptionEndsTheCallWithASystemException)
{
    TestCallBack callBack;
    auto stub = stubFor<CallBackStub>(callBack.getSIOR());
    for (const Thrower &t : throwers()) {
        SCOPED_TRACE(t.what);
        // execute brings no message along, so the action gets the shared one, rewound for each
        // call.
        callBack.onExecute = [&](TestCallBack &) { t.act(portMessage()); };
        ::testing::internal::CaptureStderr();
        const std::string ended = outcome([&] { return execute(stub); });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLine("execute", t));
        EXPECT_EQ(ended, t.expectedException);

        callBack.onExecute = nullptr;
        // No code was set on this servant, so a normal reply carries 0 even after the exceptions.
        EXPECT_EQ(execute(stub), 0);
    }
}

TEST(UpcallErrorTest, ProcessorExceptionEndsTheCallWithASystemException)
{
    TestProcessor processor;
    auto stub = stubFor<ProcessorStub>(processor.getSIOR());
    for (const Thrower &t : throwers()) {
        SCOPED_TRACE(t.what);
        processor.onProcess = [&](std::vector<std::string> &arguments, TestProcessor &) {
            arguments.clear(); // changed before the throw: must not reach the caller
            t.act(portMessage());
            return std::string("not returned");
        };
        StringList arguments = toList({"keep", "these"});
        CORBA::Long code = 12345;
        ::testing::internal::CaptureStderr();
        const std::string ended = outcome([&] {
            CORBA::String_var result = stub->doProcess(arguments, code);
            // Reached only if the call did not throw; outcome would then give "code=N", which
            // matches no row.
            return code;
        });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLine("doProcess", t));
        EXPECT_EQ(ended, t.expectedException);
    }
}
