// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServantsFixture.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <thread>

using namespace servants_test;
using namespace std::chrono_literals;
using vlmExtApps::Message;

namespace {

// Waits (bounded) until a oneway request has reached the servant.
template <typename Object>
bool errorCodeBecomesZero(const Object &object)
{
    // A oneway request has no reply, so the caller can only poll the servant's code. The steady
    // clock keeps the five seconds independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (object.getErrorCode() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Reads the code once more, so a code cleared just as the deadline passed still counts.
    return object.getErrorCode() == 0;
}

} // namespace

// Builds a message per case, sends its raw text through the stub and compares what the servant
// decoded with what was sent, by entry count and by raw text. A last message is read back as typed
// values.
TEST(RemoteMessageHandlerTest, DecodesTheRawTextAndDispatchesATypedMessage)
{
    struct Case
    {
        const char *what;
        std::function<void(Message &)> build;
    };
    // The cases give two entries, none, and four of different types, the string among them holding
    // the bytes FF, 01 and FE.
    const Case cases[] = {
        {"port message", [](Message &m) { m << 4u << 0xDEADBEEFu; }},
        {"no entries", [](Message &) {}},
        {"bytes that need escaping", [](Message &m) { m << std::string("\xFF\x01\xFE") << 0u << -1 << 2.5; }},
    };
    TestHandler handler;
    auto stub = stubFor<HandlerStub>(handler.getSIOR());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Message sent;
        c.build(sent);
        std::string receivedRaw;
        // 99 matches none of the cases' entry counts, so it cannot pass for a result if the lambda
        // does not run.
        std::size_t receivedEntries = 99;
        // Becomes true as soon as the lambda has run; thread ids are not compared here.
        bool onServantThread = false;
        // Captures locals of this loop pass by reference. That holds because deliver waits for the
        // reply, and the lambda is replaced before the next message is sent.
        handler.onMessage = [&](Message &message, TestHandler &) {
            receivedEntries = message.entryCount();
            receivedRaw = message.toRaw();
            onServantThread = true;
        };
        EXPECT_EQ(deliver(stub, sent.toRaw()), 0);
        EXPECT_TRUE(onServantThread);
        EXPECT_EQ(receivedEntries, sent.entryCount());
        EXPECT_EQ(receivedRaw, sent.toRaw());
    }

    // The application reads typed values, never the raw text.
    Message port;
    // The top bit is set, so the value would come out negative if it were treated as signed
    // anywhere on the way.
    port << 4u << 0x80000001u;
    unsigned int tag = 0, value = 0;
    handler.onMessage = [&](Message &message, TestHandler &) { message >> tag >> value; };
    EXPECT_EQ(deliver(stub, port.toRaw()), 0);
    EXPECT_EQ(tag, 4u);
    EXPECT_EQ(value, 0x80000001u);
}

// Damage at the end of the raw text does not fail the call: the handler still gets the entry
// before it, the reply code stays 0, and the damage shows only as a warning on stderr.
TEST(RemoteMessageHandlerTest, DamagedMessageDeliversTheEntriesBeforeTheDamageAndWarns)
{
    TestHandler handler;
    auto stub = stubFor<HandlerStub>(handler.getSIOR());
    Message good;
    good << 7u;
    std::size_t entries = 0;
    handler.onMessage = [&](Message &message, TestHandler &) { entries = message.entryCount(); };

    ::testing::internal::CaptureStderr();
    // The stray byte follows the complete entry 7u, so exactly one entry can be decoded.
    const std::int32_t code = deliver(stub, good.toRaw() + "\x7F");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(entries, 1u);
    // rfind with position 0 is a prefix test: the warning must be the first output, and its
    // details are left open.
    EXPECT_EQ(err.rfind("WARNING: damaged message received: ", 0), 0u) << err;
}

// The reply carries the servant's code, again and again until clearErrorCode; signed values
// travel unchanged.
TEST(ServantErrorCodeTest, IsRepeatedUntilClearedForEveryInterface)
{
    // Both signs and the two ends of the 32-bit range that a CORBA::Long can carry.
    const std::int32_t codes[] = {5, -7, INT32_MIN, INT32_MAX};

    TestHandler handler;
    auto handlerStub = stubFor<HandlerStub>(handler.getSIOR());
    TestCallBack callBack;
    auto callBackStub = stubFor<CallBackStub>(callBack.getSIOR());
    TestProcessor processor;
    auto processorStub = stubFor<ProcessorStub>(processor.getSIOR());
    auto process = [&] {
        StringList arguments;
        // 12345 is none of the tested codes and not 0, so a code that the call left unset would be
        // noticed.
        CORBA::Long code = 12345;
        CORBA::String_var result = processorStub->doProcess(arguments, code);
        return static_cast<std::int32_t>(code);
    };

    for (std::int32_t code : codes) {
        SCOPED_TRACE(code);
        int calls = 0;
        handler.onMessage = [&](Message &, TestHandler &self) {
            // Only the first call of a round sets the code. The second call can therefore return
            // it only because the servant kept it, and the call after the clearing can return 0.
            if (calls++ == 0)
                self.setErrorCode(code);
        };
        EXPECT_EQ(deliver(handlerStub, ""), code);
        EXPECT_EQ(deliver(handlerStub, ""), code);
        handlerStub->clearErrorCode();
        // clearErrorCode may return before the servant has carried it out. Without this wait the
        // next call could overtake it and still get the old code.
        ASSERT_TRUE(errorCodeBecomesZero(handler));
        EXPECT_EQ(deliver(handlerStub, ""), 0);

        // The callback's lambda shares this counter with the handler's, so it must start at 0
        // again or the code would not be set.
        calls = 0;
        callBack.onExecute = [&](TestCallBack &self) {
            if (calls++ == 0)
                self.setErrorCode(code);
        };
        EXPECT_EQ(execute(callBackStub), code);
        EXPECT_EQ(execute(callBackStub), code);
        callBackStub->clearErrorCode();
        ASSERT_TRUE(errorCodeBecomesZero(callBack));
        EXPECT_EQ(execute(callBackStub), 0);

        calls = 0;
        processor.onProcess = [&](std::vector<std::string> &, TestProcessor &self) {
            if (calls++ == 0)
                self.setErrorCode(code);
            return std::string();
        };
        EXPECT_EQ(process(), code);
        EXPECT_EQ(process(), code);
        processorStub->clearErrorCode();
        ASSERT_TRUE(errorCodeBecomesZero(processor));
        EXPECT_EQ(process(), 0);
    }
}

// The argument list travels in both directions: the processor changes it in place, and the
// caller's own list is replaced by the result. The cases make it longer, empty it and reorder it.
TEST(RemoteCommandProcessorTest, DoProcessReturnsTheListAsTheProcessorLeftIt)
{
    struct Case
    {
        const char *what;
        std::vector<std::string> in;
        std::function<std::string(std::vector<std::string> &)> process;
        std::vector<std::string> expectedOut;
        std::string expectedResult;
    };
    const Case cases[] = {
        {"empty list grows by two", {},
         [](std::vector<std::string> &a) {
             a.push_back("first");
             a.push_back("second");
             return std::string("grown");
         },
         {"first", "second"}, "grown"},
        {"list cleared", {"a", "b", "c"},
         [](std::vector<std::string> &a) {
             a.clear();
             return std::string();
         },
         {}, ""},
        {"order and contents seen and changed", {"x", "", "zz"},
         [](std::vector<std::string> &a) {
             std::string seen;
             // The text is built before the swap, so the result shows the order of arrival,
             // [x][][zz], while the list shows the order afterwards, zz, empty, x. The empty
             // string in the middle must survive as an element of its own.
             for (const std::string &s : a)
                 seen += "[" + s + "]";
             std::swap(a.front(), a.back());
             return seen;
         },
         {"zz", "", "x"}, "[x][][zz]"},
    };
    TestProcessor processor;
    auto stub = stubFor<ProcessorStub>(processor.getSIOR());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Replaced for each case; the servant and its stub are the same throughout.
        processor.onProcess = [&](std::vector<std::string> &a, TestProcessor &) { return c.process(a); };
        StringList arguments = toList(c.in);
        CORBA::Long code = 12345;
        // The String_var owns the returned string and frees it at the end of the loop pass.
        CORBA::String_var result = stub->doProcess(arguments, code);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(std::string(result.in()), c.expectedResult);
        EXPECT_EQ(fromList(arguments), c.expectedOut);
    }
}

TEST(RemoteCommandProcessorTest, KeepsNameAndPollingFlag)
{
    class Polled : public vlmExtApps::RemoteCommandProcessor
    {
    public:
        // The name and the flag given here are what getName and isPolled return below.
        Polled() : RemoteCommandProcessor(nullptr, "PROC.one", true) {}
        std::string doProcess(std::vector<std::string> &) override { return std::string(); }
    } polled;
    EXPECT_EQ(polled.getName(), "PROC.one");
    EXPECT_TRUE(polled.isPolled());
    TestProcessor plain;
    EXPECT_FALSE(plain.isPolled());
}

TEST(ServantSiorTest, EachObjectHasItsOwnStableSior)
{
    TestHandler first;
    TestHandler second;
    TestCallBack callBack;
    TestProcessor processor;
    const std::string sior = first.getSIOR();
    // The standard prefix of a stringified CORBA object reference.
    EXPECT_EQ(sior.rfind("IOR:", 0), 0u);
    EXPECT_EQ(first.getSIOR(), sior);
    EXPECT_NE(second.getSIOR(), sior);
    EXPECT_NE(callBack.getSIOR(), sior);
    EXPECT_NE(processor.getSIOR(), callBack.getSIOR());

    // Each SIOR names an object of its own interface, and the reference map knows it.
    auto stub = stubFor<HandlerStub>(sior);
    // _is_a compares by repository id, so the object must accept the id of its own interface and
    // refuse that of the callback.
    EXPECT_TRUE(stub->_is_a("IDL:vlmExtAppsMessageHandlerPhysicalLayer/MessageHandler:1.0"));
    EXPECT_FALSE(stub->_is_a("IDL:vlmExtAppsCallBackPhysicalLayer/CallBack:1.0"));
    stubFor<CallBackStub>(callBack.getSIOR());
    stubFor<ProcessorStub>(processor.getSIOR());
    // The map is keyed by the address of the RemoteMessageHandler part. The static_cast has to
    // come first, because a base class part need not start at the same address as the whole
    // TestHandler.
    CORBA::Object_var remembered = nVelmora::recallReference(reinterpret_cast<nVelmora::OwnerKey>(
        static_cast<vlmExtApps::RemoteMessageHandler *>(&first)));
    // Stops the test here on a nil reference, before it is turned into a string.
    ASSERT_FALSE(CORBA::is_nil(remembered));
    EXPECT_EQ(nVelmora::objectToString(remembered), sior);
}

TEST(ServantTeardownTest, DestroyedObjectIsForgottenAndRefusesCalls)
{
    auto handler = std::make_unique<TestHandler>();
    const std::string sior = handler->getSIOR();
    // Computed while the object exists, since the cast needs a live handler. After the reset it
    // serves only to look up the map and is not followed as a pointer.
    const auto key = reinterpret_cast<nVelmora::OwnerKey>(static_cast<vlmExtApps::RemoteMessageHandler *>(handler.get()));
    // The stub outlives the servant. Holding a reference does not keep the object alive, and a
    // call through it then raises OBJECT_NOT_EXIST.
    auto stub = stubFor<HandlerStub>(sior);
    handler.reset();

    CORBA::Object_var remembered = nVelmora::recallReference(key);
    EXPECT_TRUE(CORBA::is_nil(remembered));
    EXPECT_THROW(deliver(stub, ""), CORBA::OBJECT_NOT_EXIST);

    TestHandler withdrawn;
    withdrawn.withdraw();
    // After withdraw the C++ object still exists but has no SIOR left to hand out.
    EXPECT_EQ(withdrawn.getSIOR(), "");
    withdrawn.withdraw(); // idempotent, and the destructor's third time as well
}

// One thread is held inside the upcall while a second destroys the handler. The destruction must
// stay blocked until the upcall is let go, and the caller must still get its reply.
TEST(ServantTeardownTest, DestroyingAHandlerWaitsForTheRunningUpcall)
{
    auto handler = std::make_unique<TestHandler>();
    auto stub = stubFor<HandlerStub>(handler->getSIOR());
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> upcallReturned{false};
    handler->onMessage = [&](Message &, TestHandler &self) {
        entered.set_value();
        // Bounded, so a test that fails before the release does not leave the upcall waiting
        // forever.
        released.wait_for(10s);
        // Uses the handler after the destruction has begun, which is valid only because the
        // destructor waits for the upcall.
        self.setErrorCode(42);
        // Set last, so it is true only once the upcall has finished its work on the handler.
        upcallReturned = true;
    };

    // deliver blocks until the reply arrives, so it needs a thread of its own.
    auto call = std::async(std::launch::async, [&] { return deliver(stub, ""); });
    // From here on the upcall is known to be running, so the reset below is certain to meet it.
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    std::atomic<bool> destroyed{false};
    auto destroy = std::async(std::launch::async, [&] {
        handler.reset();
        destroyed = true;
        // Read directly after the reset on the same thread: false would mean that the destructor
        // returned before the upcall was done.
        return upcallReturned.load();
    });
    // Still waiting after 300 ms, because the upcall has not been released.
    EXPECT_EQ(destroy.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(destroyed);

    release.set_value();
    ASSERT_EQ(destroy.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(destroy.get()) << "the handler was destroyed before its upcall returned";
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    // The code set during the destruction still reaches the caller in the reply.
    EXPECT_EQ(call.get(), 42);
}

// No servant or broker is involved: handleMessage is called directly and must arrive in
// handleRawMessage as the message's raw text. A handler that overrides nothing else is valid and
// has code 0.
TEST(MessageHandlerTest, PlainHandlerPassesTheRawFormOnAndIsValid)
{
    class RawHandler : public vlmExtApps::MessageHandler
    {
    public:
        void handleRawMessage(const std::string &raw) override { received = raw; }
        std::string received;
    } handler;
    Message message;
    message << 4u << 9u;
    handler.handleMessage(message);
    EXPECT_EQ(handler.received, message.toRaw());
    EXPECT_TRUE(handler.isValid());
    EXPECT_EQ(handler.getErrorCode(), 0);
}
