// SPDX-License-Identifier: GPL-3.0-or-later
// The servants called from another process over loopback IIOP, as the simulation calls them: the
// request runs on a broker server thread here and every value is marshalled.

#include "RemoteCaller.h"
#include "ServantsFixture.h"

#include <memory>
#include <stdexcept>
#include <thread>

using namespace servants_test;
using vlmExtApps::Message;

// Creates a handler, a command processor and a callback in this process and hands their SIORs and
// arguments to callRemotely. The text that comes back holds one line per request, in request
// order, and is compared as a whole. What the servants saw is recorded by lambdas in locals of the
// test, which are read once callRemotely has returned.
TEST(ServantsLoopbackTest, CallsFromAnotherProcessReachTheServantsWithAllValuesIntact)
{
    TestHandler handler;
    unsigned int tag = 0, value = 0;
    std::thread::id upcallThread;
    handler.onMessage = [&](Message &message, TestHandler &self) {
        upcallThread = std::this_thread::get_id();
        message >> tag >> value;
        // Set during the upcall, so the reply to this same request already carries it, sign
        // included.
        self.setErrorCode(-2000000000);
    };
    Message port;
    port << 4u << 0xFFFFFF3Fu; // 0xFF bytes: escaped in the raw text

    TestProcessor processor;
    processor.onProcess = [](std::vector<std::string> &arguments, TestProcessor &) {
        const std::string seen = std::to_string(arguments.size());
        // The size is taken before the additions: the first request arrives with no arguments and
        // gets result 0, the second arrives with a and b and gets result 2 and four arguments
        // back.
        arguments.push_back("added1");
        arguments.push_back("added2");
        return seen;
    };

    TestCallBack callBack;
    int executions = 0;
    callBack.onExecute = [&](TestCallBack &) {
        // Only the first execution throws; the second callback request finds executions at 1 and
        // ends with code=0.
        if (executions++ == 0)
            throw std::runtime_error("boom");
    };

    auto destroyed = std::make_unique<TestHandler>();
    // Taken while the handler still lives, so the last request carries a well-formed SIOR whose
    // object is gone.
    const std::string destroyedSior = destroyed->getSIOR();
    destroyed.reset();

    ::testing::internal::CaptureStderr();
    const std::string output = callRemotely({
        {"handler", handler.getSIOR(), toHex(port.toRaw())},
        {"processor", processor.getSIOR()},
        {"processor", processor.getSIOR(), "a", "b"},
        {"callback", callBack.getSIOR()},
        {"callback", callBack.getSIOR()}, // the broker still serves after the exception
        {"handler", destroyedSior, ""},
    });
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(output, "code=-2000000000\n"
                      "code=0 result=0 args=added1|added2\n"
                      "code=0 result=2 args=a|b|added1|added2\n"
                      "exception=UNKNOWN\n"
                      "code=0\n"
                      "exception=OBJECT_NOT_EXIST\n");
    EXPECT_EQ(tag, 4u);
    EXPECT_EQ(value, 0xFFFFFF3Fu);
    EXPECT_NE(upcallThread, std::this_thread::get_id());
    EXPECT_NE(err.find("ERROR: execute upcall threw (boom); the caller gets a system exception\n"), std::string::npos) << err;
}
