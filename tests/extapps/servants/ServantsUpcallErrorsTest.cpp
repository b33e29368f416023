#include "ServantsFixture.h"

#include <stdexcept>

using namespace servants_test;
using vlmExtApps::Message;

namespace {

struct Thrower
{
    const char *what;
    std::function<void(Message &)> act; // runs inside the application's upcall
    std::int32_t expectedCode;
    std::string expectedReason;
};

const std::vector<Thrower> &throwers()
{
    static const std::vector<Thrower> table = {
        {"reading past the end", [](Message &m) { unsigned int a, b, c; m >> a >> b >> c; }, -3,
         "read past the last entry of the message"},
        {"reading the wrong type", [](Message &m) { std::string s; m >> s; }, -3,
         "message entry of type 2 read as type 8"},
        {"standard exception", [](Message &) { throw std::runtime_error("disk on fire"); }, -3, "disk on fire"},
        {"CORBA system exception", [](Message &) { throw CORBA::BAD_PARAM(); }, -1, "BAD_PARAM"},
        {"anything else", [](Message &) { throw 17; }, -3, "unknown exception"},
    };
    return table;
}

std::string expectedLine(const char *operation, const Thrower &t)
{
    return std::string("ERROR: ") + operation + " upcall threw (" + t.expectedReason + "); replying with error code " +
           std::to_string(t.expectedCode) + "\n";
}

Message &portMessage()
{
    static Message message;
    if (message.entryCount() == 0)
        message << 4u << 1u;
    message.rewind();
    return message;
}

} // namespace

// An exception of the application's code becomes an error code for that reply, with one ERROR
// line; the servant's own code is untouched and the next call is served normally.
TEST(UpcallErrorTest, HandlerExceptionBecomesAnErrorCode)
{
    TestHandler handler;
    handler.setErrorCode(5);
    auto stub = stubFor<HandlerStub>(handler.getSIOR());
    const std::string raw = portMessage().toRaw();
    for (const Thrower &t : throwers()) {
        SCOPED_TRACE(t.what);
        handler.onMessage = [&](Message &m, TestHandler &) { t.act(m); };
        ::testing::internal::CaptureStderr();
        const std::int32_t code = deliver(stub, raw);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLine("handleRawMessage", t));
        EXPECT_EQ(code, t.expectedCode);
        EXPECT_EQ(handler.getErrorCode(), 5);

        handler.onMessage = nullptr;
        EXPECT_EQ(deliver(stub, raw), 5);
    }
}

TEST(UpcallErrorTest, CallBackExceptionBecomesAnErrorCode)
{
    TestCallBack callBack;
    auto stub = stubFor<CallBackStub>(callBack.getSIOR());
    for (const Thrower &t : throwers()) {
        SCOPED_TRACE(t.what);
        callBack.onExecute = [&](TestCallBack &) { t.act(portMessage()); };
        ::testing::internal::CaptureStderr();
        const std::int32_t code = execute(stub);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLine("execute", t));
        EXPECT_EQ(code, t.expectedCode);

        callBack.onExecute = nullptr;
        EXPECT_EQ(execute(stub), 0);
    }
}

TEST(UpcallErrorTest, ProcessorExceptionReturnsTheListUnchangedAndAnEmptyResult)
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
        CORBA::String_var result = stub->doProcess(arguments, code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expectedLine("doProcess", t));
        EXPECT_EQ(code, t.expectedCode);
        EXPECT_EQ(std::string(result.in()), "");
        EXPECT_EQ(fromList(arguments), (std::vector<std::string>{"keep", "these"}));
    }
}
