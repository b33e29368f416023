// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/Reachability.h"

#include "discovery/Middleware.h"
#include "discovery/ProcessIdentity.h"

#include <omniORB4/IIOP.h>
#include <omniORB4/omniIOR.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cxxabi.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nVelmora {

namespace {

// A reference with more endpoints than this is not one of ours; the rest are not tried.
constexpr std::size_t MAX_ENDPOINTS = 8;

struct Endpoint
{
    std::string host;
    std::uint16_t port = 0;
};

std::vector<Endpoint> endpointsOf(CORBA::Object_ptr object)
{
    std::vector<Endpoint> endpoints;
    omniObjRef *reference = object->_PR_getobj();
    if (!reference)
        return endpoints;
    omniIOR *ior = reference->_getIOR();
    if (!ior)
        return endpoints;
    try {
        const IOP::TaggedProfileList &profiles = ior->iopProfiles();
        for (CORBA::ULong i = 0; i < profiles.length() && endpoints.size() < MAX_ENDPOINTS; ++i) {
            if (profiles[i].tag != IOP::TAG_INTERNET_IOP)
                continue;
            IIOP::ProfileBody body;
            IIOP::unmarshalProfile(profiles[i], body);
            const char *host = body.address.host;
            if (host && *host && body.address.port != 0)
                endpoints.push_back({host, body.address.port});
        }
    } catch (abi::__forced_unwind &) {
        ior->release();
        throw;
    } catch (...) {
        // A profile that does not decode names no endpoint we could ask.
    }
    ior->release();
    return endpoints;
}

enum class Knock
{
    Refused,
    Other
};

// A non-blocking connect to one address, given up after `wait`.
Knock knock(const struct sockaddr *address, socklen_t length, std::chrono::milliseconds wait)
{
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Knock::Other;
    int error = 0;
    if (::connect(fd, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            struct pollfd ready = {fd, POLLOUT, 0};
            int polled;
            do
                polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
            while (polled < 0 && errno == EINTR);
            socklen_t size = sizeof error;
            if (polled <= 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                error = ETIMEDOUT;
        }
    }
    ::close(fd);
    return error == ECONNREFUSED ? Knock::Refused : Knock::Other;
}

// Refused only when every address of the endpoint refuses; names are resolved numerically only
// when they are numbers, so that a slow resolver cannot hold the check.
bool endpointRefuses(const Endpoint &endpoint, std::chrono::milliseconds wait)
{
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo *found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return false;
    bool refused = true;
    std::size_t tried = 0;
    for (struct addrinfo *entry = found; entry && refused && tried < MAX_ENDPOINTS; entry = entry->ai_next, ++tried)
        refused = knock(entry->ai_addr, entry->ai_addrlen, wait) == Knock::Refused;
    ::freeaddrinfo(found);
    return refused && tried > 0;
}

} // namespace

bool processGoneHere(const std::string &host, std::int32_t pid)
{
    if (pid <= 0 || host.empty())
        return false;
    const std::string here = currentComputerName();
    // A host whose name could not be read is nobody's: never this one.
    if (here == "Unknown" || host != here)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool endpointsRefuse(CORBA::Object_ptr object, std::chrono::milliseconds wait)
{
    if (CORBA::is_nil(object))
        return false;
    const std::vector<Endpoint> endpoints = endpointsOf(object);
    if (endpoints.empty())
        return false;
    for (const Endpoint &endpoint : endpoints) {
        if (!endpointRefuses(endpoint, wait))
            return false;
    }
    return true;
}

bool definitelyGone(CORBA::Object_ptr object, const std::string &host, std::int32_t pid,
                    std::chrono::milliseconds wait)
{
    return processGoneHere(host, pid) || endpointsRefuse(object, wait);
}

bool timedOut(const CORBA::SystemException &e)
{
    // omniORB 4.2 reports an expired call time-out as TIMEOUT unless told to use TRANSIENT.
    if (dynamic_cast<const CORBA::TIMEOUT *>(&e))
        return true;
    return dynamic_cast<const CORBA::TRANSIENT *>(&e) && e.minor() == omni::TRANSIENT_CallTimedout;
}

Liveness probeLiveness(const std::string &sior, std::uint32_t timeoutMs, const std::string &host, std::int32_t pid)
{
    if (CORBA::is_nil(getOrb()))
        return Liveness::Silent;
    CORBA::Object_var object = stringToObject(sior);
    if (CORBA::is_nil(object.in()))
        return Liveness::Gone;
    // The own check is short: a connection that omniORB could not make is seldom quick to refuse.
    const std::chrono::milliseconds wait(std::min<std::uint32_t>(timeoutMs, 500));
    try {
        omniORB::setClientCallTimeout(object.in(), timeoutMs);
        return object->_non_existent() ? Liveness::Gone : Liveness::Alive;
    } catch (const CORBA::OBJECT_NOT_EXIST &) {
        return Liveness::Gone;
    } catch (const CORBA::SystemException &e) {
        if (timedOut(e))
            return Liveness::Silent;
        return definitelyGone(object.in(), host, pid, wait) ? Liveness::Gone : Liveness::Silent;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        return definitelyGone(object.in(), host, pid, wait) ? Liveness::Gone : Liveness::Silent;
    }
}

} // namespace nVelmora
