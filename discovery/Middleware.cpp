// SPDX-License-Identifier: GPL-3.0-or-later
#include "discovery/Middleware.h"

#include "support/Mutex.h"

#include <omniORB4/minorCode.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace nVelmora {

namespace {

constexpr std::uint32_t DEFAULT_CALL_TIMEOUT_MS = 15000;
// omniORB's connect time-out replaces the call time-out for the whole of any call that opens a
// connection, so a fixed one would let a peer that accepts but never answers hold every first call
// (a scan's one-second probes included) for that long. With none, each call's own time-out also
// bounds its connect.
constexpr std::uint32_t CONNECT_TIMEOUT_MS = 0;
constexpr auto SHUTDOWN_PAUSE = std::chrono::milliseconds(400);
constexpr auto DEACTIVATION_POLL = std::chrono::milliseconds(100);
const char *const LOOPBACK_ENDPOINT = "giop:tcp:127.0.0.1:";

// The broker handles; written only by initMiddleware and shutdownMiddleware.
CORBA::ORB_ptr g_orb = CORBA::ORB::_nil();
PortableServer::POA_ptr g_rootPoa = PortableServer::POA::_nil();
// Read by the broker's threads through middlewareLog, hence atomic.
std::atomic<bool> g_initialised{false};

struct LogState
{
    Mutex mutex;                        // guards everything below
    std::ofstream *stream = nullptr;    // created by the first line after start-up
    bool enabled = false;
};

// Constructed on first use; initMiddleware touches it before registering the at-exit handler,
// so it is still alive when that handler runs.
LogState &logState()
{
    static LogState state;
    return state;
}

class MiddlewareGuard
{
public:
    ~MiddlewareGuard()
    {
        if (started)
            std::fputs("Warning: Middleware not shut down!\n", stderr);
    }

    Mutex mutex;          // guards started and the start/stop calls made under it
    bool started = false;
};

MiddlewareGuard &guard()
{
    static MiddlewareGuard instance;
    return instance;
}

// References of servants, keyed by the address of their owner. The entries are deliberately not
// released when the process ends: by then the broker is gone.
struct ReferenceMap
{
    std::mutex mutex;                                  // guards entries
    std::map<OwnerKey, CORBA::Object_ptr> entries; // one owned reference per entry
};

ReferenceMap &referenceMap()
{
    static ReferenceMap *map = new ReferenceMap;
    return *map;
}

void shutdownAtExit()
{
    if (!g_initialised)
        return;
    // An exception escaping an at-exit handler would abort the process at its very end.
    try {
        shutdownMiddleware(AtExit);
    } catch (...) {
    }
}

std::string trimmed(const std::string &text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

bool isListenEndpointOption(std::string name)
{
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // endPointPublish only changes what is published, not where the broker listens.
    return name == "endpoint" || name == "endpointnolisten" || name == "endpointnopublish";
}

// True when the user's omniORB configuration file names an endpoint.
bool configFileNamesEndpoint()
{
    const char *configured = std::getenv("OMNIORB_CONFIG");
    std::ifstream file(configured && *configured ? configured : "/etc/omniORB.cfg");
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t end = line.find_first_of("= \t");
        if (isListenEndpointOption(line.substr(0, end)))
            return true;
    }
    return false;
}

// The broker reads its ORBxxx environment variables and configuration file by itself; an endpoint
// named there must not get our loopback endpoint as a second one.
bool userConfiguredEndpoint()
{
    for (const char *name : {"ORBendPoint", "ORBendPointNoListen", "ORBendPointNoPublish"}) {
        if (std::getenv(name))
            return true;
    }
    return configFileNamesEndpoint();
}

[[noreturn]] void failToStart(const CORBA::SystemException *cause)
{
    if (cause) {
        std::fprintf(stderr,
                     "ERROR: the broker rejected its settings (CORBA::%s); check the ORB environment "
                     "variables and the omniORB configuration file\n",
                     cause->_name());
    }
    std::fputs("FATAL ERROR: Unable to initialize middleware!\n", stderr);
    std::exit(-1);
}

} // namespace

void startMiddleware()
{
    MiddlewareGuard &g = guard();
    MutexGuard lock(g.mutex);
    if (g.started)
        return;
    initMiddleware(DEFAULT_CALL_TIMEOUT_MS);
    g.started = true;
}

void stopMiddleware()
{
    MiddlewareGuard &g = guard();
    MutexGuard lock(g.mutex);
    if (!g.started)
        return;
    shutdownMiddleware(Orderly);
    g.started = false;
}

void initMiddleware(std::uint32_t callTimeoutMs)
{
    LogState &log = logState();
    {
        MutexGuard lock(log.mutex);
        log.enabled = true;
    }
    omniORB::setLogFunction(&middlewareLog);
    omniORB::setClientCallTimeout(callTimeoutMs);
    omniORB::setClientConnectTimeout(CONNECT_TIMEOUT_MS);

    const bool addLoopback = !userConfiguredEndpoint();
    const char *options[][2] = {
        {"maxServerThreadPerConnection", "1"},
        {"scanGranularity", "0"},
        {addLoopback ? "endPoint" : nullptr, addLoopback ? LOOPBACK_ENDPOINT : nullptr},
        {nullptr, nullptr},
    };
    // A broker that cannot start (typically a bad ORB setting in the environment or the omniORB
    // configuration file) ends the process with a message rather than an unhandled exception.
    try {
        int argc = 0;
        g_orb = CORBA::ORB_init(argc, nullptr, "omniORB4", options);
        if (CORBA::is_nil(g_orb))
            failToStart(nullptr);
        CORBA::Object_var poaObject = g_orb->resolve_initial_references("RootPOA");
        g_rootPoa = PortableServer::POA::_narrow(poaObject);
        PortableServer::POAManager_var manager = g_rootPoa->the_POAManager();
        manager->activate();
    } catch (const CORBA::SystemException &e) {
        failToStart(&e);
    }

    g_initialised = true;

    // One handler serves every later start as well; it checks the flag when it runs.
    static const bool registered = [] {
        guard();
        referenceMap();
        return std::atexit(&shutdownAtExit) == 0;
    }();
    (void)registered;
}

void shutdownMiddleware(int mode)
{
    if (mode != Abandon && !CORBA::is_nil(g_orb)) {
        if (mode == AtExit || mode == Orderly)
            g_orb->shutdown(true);
        CORBA::release(g_rootPoa);
        g_rootPoa = PortableServer::POA::_nil();
        g_orb->destroy();
        CORBA::release(g_orb);
        if (mode != AtExit)
            std::this_thread::sleep_for(SHUTDOWN_PAUSE);
    }
    g_orb = CORBA::ORB::_nil();
    g_rootPoa = PortableServer::POA::_nil();
    g_initialised = false;

    LogState &log = logState();
    MutexGuard lock(log.mutex);
    log.enabled = false;
    delete log.stream;
    log.stream = nullptr;
}

CORBA::ORB_ptr getOrb()
{
    return g_orb;
}

PortableServer::POA_ptr getRootPoa()
{
    return g_rootPoa;
}

void setCallTimeout(std::uint32_t ms)
{
    omniORB::setClientCallTimeout(ms);
}

std::string objectToString(CORBA::Object_ptr object)
{
    if (CORBA::is_nil(g_orb))
        return std::string();
    CORBA::String_var text = g_orb->object_to_string(object);
    return std::string(text.in());
}

CORBA::Object_ptr stringToObject(const std::string &sior)
{
    if (CORBA::is_nil(g_orb))
        return CORBA::Object::_nil();
    try {
        return g_orb->string_to_object(sior.c_str());
    } catch (...) {
        return CORBA::Object::_nil();
    }
}

namespace {

bool probe(CORBA::Object_ptr object, bool timeoutCountsAsAlive)
{
    if (!g_initialised || CORBA::is_nil(object))
        return false;
    try {
        return !object->_non_existent();
    } catch (const CORBA::TRANSIENT &e) {
        return timeoutCountsAsAlive && e.minor() == omni::TRANSIENT_CallTimedout;
    } catch (const CORBA::TIMEOUT &e) {
        // omniORB 4.2 reports an expired call time-out as TIMEOUT unless told to use TRANSIENT.
        return timeoutCountsAsAlive && e.minor() == omni::TIMEOUT_CallTimedOutOnClient;
    } catch (...) {
        return false;
    }
}

bool probeSior(const std::string &sior, bool withTimeout, std::uint32_t timeoutMs, bool strict)
{
    if (CORBA::is_nil(g_orb))
        return false;
    CORBA::Object_var object = g_orb->string_to_object(sior.c_str());
    if (withTimeout && !CORBA::is_nil(object))
        omniORB::setClientCallTimeout(object, timeoutMs);
    return probe(object, !strict);
}

} // namespace

bool isObjectAlive(CORBA::Object_ptr object)
{
    return probe(object, true);
}

bool isObjectAliveStrict(CORBA::Object_ptr object)
{
    return probe(object, false);
}

bool isSiorAlive(const std::string &sior)
{
    return probeSior(sior, false, 0, false);
}

bool isSiorAlive(const std::string &sior, std::uint32_t timeoutMs)
{
    return probeSior(sior, true, timeoutMs, false);
}

bool isSiorAliveStrict(const std::string &sior)
{
    return probeSior(sior, false, 0, true);
}

bool isSiorAliveStrict(const std::string &sior, std::uint32_t timeoutMs)
{
    return probeSior(sior, true, timeoutMs, true);
}

void activateServant(PortableServer::Servant servant)
{
    if (CORBA::is_nil(g_rootPoa))
        throw CORBA::BAD_INV_ORDER(0, CORBA::COMPLETED_NO);
    PortableServer::ObjectId_var id = g_rootPoa->activate_object(servant);
}

void deactivateServant(PortableServer::Servant servant)
{
    if (CORBA::is_nil(g_rootPoa))
        return;
    PortableServer::ObjectId_var id;
    try {
        id = g_rootPoa->servant_to_id(servant);
        g_rootPoa->deactivate_object(id);
    } catch (...) {
        return;
    }
    // The adapter keeps the object until its running upcalls have returned.
    for (;;) {
        try {
            CORBA::Object_var stillKnown = g_rootPoa->id_to_reference(id);
        } catch (...) {
            return;
        }
        std::this_thread::sleep_for(DEACTIVATION_POLL);
    }
}

void rememberReference(OwnerKey owner, CORBA::Object_ptr reference)
{
    ReferenceMap &map = referenceMap();
    CORBA::Object_ptr copy = CORBA::Object::_duplicate(reference);
    CORBA::Object_ptr earlier = CORBA::Object::_nil();
    {
        std::lock_guard<std::mutex> lock(map.mutex);
        auto [it, inserted] = map.entries.emplace(owner, copy);
        if (!inserted) {
            earlier = it->second;
            it->second = copy;
        }
    }
    CORBA::release(earlier);
}

CORBA::Object_ptr recallReference(OwnerKey owner)
{
    ReferenceMap &map = referenceMap();
    std::lock_guard<std::mutex> lock(map.mutex);
    auto it = map.entries.find(owner);
    return it == map.entries.end() ? CORBA::Object::_nil() : CORBA::Object::_duplicate(it->second);
}

void forgetReference(OwnerKey owner)
{
    ReferenceMap &map = referenceMap();
    CORBA::Object_ptr reference = CORBA::Object::_nil();
    {
        std::lock_guard<std::mutex> lock(map.mutex);
        auto it = map.entries.find(owner);
        if (it == map.entries.end())
            return;
        reference = it->second;
        map.entries.erase(it);
    }
    CORBA::release(reference);
}

// Runs on the broker's threads, at any time.
void middlewareLog(const char *text)
{
    if (!g_initialised)
        return;
    LogState &log = logState();
    MutexGuard lock(log.mutex);
    if (!log.stream) {
        if (!log.enabled)
            return;
        log.stream = new std::ofstream(".corba_log", std::ios::out | std::ios::app);
    }
    // The broker ends its texts with a line end of its own; one per line is enough.
    std::string line(text ? text : "");
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    *log.stream << "PID " << static_cast<unsigned long>(getpid()) << " : " << line << std::endl;
}

} // namespace nVelmora
