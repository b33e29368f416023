// SPDX-License-Identifier: GPL-3.0-or-later
#include "RemoteCaller.h"

#include "ServantsFixture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace servants_test {

namespace {

// Reads the digits in pairs, the form toHex writes: "02ff" gives the bytes 02 and FF. A single
// digit left at the end is dropped.
std::string fromHex(const std::string &hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Quotes one word for the shell. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string quoted(const std::string &text)
{
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

// Makes one call and prints its line. Only an unknown kind gives 1; exceptions of the broker pass
// through to runRemoteCaller.
int call(const std::string &kind, const std::string &sior, int argc, char **argv)
{
    if (kind == "handler") {
        auto stub = stubFor<HandlerStub>(sior);
        std::printf("code=%d\n", static_cast<int>(deliver(stub, fromHex(argc > 0 ? argv[0] : ""))));
    } else if (kind == "callback") {
        std::printf("code=%d\n", static_cast<int>(execute(stubFor<CallBackStub>(sior))));
    } else if (kind == "processor") {
        auto stub = stubFor<ProcessorStub>(sior);
        StringList arguments = toList(std::vector<std::string>(argv, argv + argc));
        CORBA::Long code = 12345;
        CORBA::String_var result = stub->doProcess(arguments, code);
        std::string joined;
        // Read back after the call, because the processor may have changed the arguments.
        for (const std::string &s : fromList(arguments))
            joined += (joined.empty() ? "" : "|") + s;
        std::printf("code=%d result=%s args=%s\n", static_cast<int>(code), result.in(), joined.c_str());
    } else {
        std::printf("usage error\n");
        return 1;
    }
    return 0;
}

} // namespace

// argv must start at the first call, without the program name or the mode.
int runRemoteCaller(int argc, char **argv)
{
    nVelmora::startMiddleware();
    int status = 0;
    for (int begin = 0; begin < argc;) {
        int end = begin;
        while (end < argc && std::string(argv[end]) != ";")
            ++end;
        // A call needs at least its kind and its SIOR. Leaving the loop still flushes and stops
        // the middleware.
        if (end - begin < 2) {
            status = 1;
            break;
        }
        try {
            // For "processor S a b ; callback T" the first call has end 4 and two arguments, and
            // the next begins at 5.
            status |= call(argv[begin], argv[begin + 1], end - begin - 2, argv + begin + 2);
        } catch (const CORBA::Exception &e) {
            // An expected outcome for some tests: it is printed, the status stays as it was and
            // the next call follows.
            std::printf("exception=%s\n", e._name());
        }
        begin = end + 1;
    }
    std::fflush(stdout);
    nVelmora::stopMiddleware();
    return status;
}

std::string callRemotely(const std::vector<RemoteCall> &calls)
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "no executable";
    // readlink does not terminate the text, which is why one byte was kept free above.
    self[length] = '\0';
    // Bounded: a caller that hangs is ended and the test sees its missing output.
    std::string command = "timeout 30 " + quoted(self) + " " + REMOTE_CALLER_MODE;
    for (const RemoteCall &call : calls) {
        // Compares addresses, not contents, so two equal calls still get their separator.
        if (&call != &calls.front())
            command += " ';'";
        for (const std::string &argument : call)
            command += " " + quoted(argument);
    }
    command += " 2>/dev/null";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return "popen failed";
    std::string output;
    char buffer[1024];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

std::string toHex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

} // namespace servants_test
