// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Broker fixtures shared by the discovery suites: servants activated for the length of a test,
// a name service to register, and references to a loopback port that refuses connections.

#include "discovery/Middleware.h"

#include "HVNameServicePhysicalLayer.hh"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace discoverytest {

// A name service with a fixed table; counts the clears it receives.
class FakeNameService : public POA_HVNameServicePhysicalLayer::NameService
{
public:
    explicit FakeNameService(std::map<std::string, std::string> siors = {}) : m_siors(std::move(siors)) {}

    // Runs on a broker thread.
    void clearErrorCode() override { ++m_clears; }
    // Runs on a broker thread.
    char *getSIOR(const char *objectName, CORBA::Long &errorCode) override
    {
        const auto it = m_siors.find(objectName);
        errorCode = it == m_siors.end() ? 7 : 0;
        return CORBA::string_dup(it == m_siors.end() ? "" : it->second.c_str());
    }
    // Runs on a broker thread: answers with the selector followed by the names it was given.
    CORBA::ULong collectObjects(const char *selector, HVNameServicePhysicalLayer::StringList &names,
                                CORBA::Long &errorCode) override
    {
        const CORBA::ULong count = names.length();
        names.length(count + 1);
        for (CORBA::ULong i = count; i > 0; --i)
            names[i] = CORBA::string_dup(names[i - 1].in());
        names[0] = CORBA::string_dup(selector);
        errorCode = 3;
        return count + 100;
    }

    int clears() const { return m_clears; }

private:
    std::map<std::string, std::string> m_siors;
    std::atomic<int> m_clears{0}; // written on broker threads, read by the test
};

// Owns one reference to a heap servant that is active on the root adapter for the object's
// lifetime; deactivation waits for running calls.
template <typename Servant>
class ActiveServant
{
public:
    template <typename... Args>
    explicit ActiveServant(Args &&...args) : m_servant(new Servant(std::forward<Args>(args)...))
    {
        nVelmora::startMiddleware();
        nVelmora::activateServant(m_servant);
        m_reference = nVelmora::getRootPoa()->servant_to_reference(m_servant);
    }
    ~ActiveServant()
    {
        deactivate();
        m_servant->_remove_ref();
    }
    ActiveServant(const ActiveServant &) = delete;
    ActiveServant &operator=(const ActiveServant &) = delete;

    void deactivate() { nVelmora::deactivateServant(m_servant); }

    Servant &servant() { return *m_servant; }
    CORBA::Object_ptr reference() const { return m_reference.in(); }
    std::string sior() const { return nVelmora::objectToString(m_reference.in()); }

private:
    Servant *m_servant;
    CORBA::Object_var m_reference;
};

// A loopback port that is bound but never listens, so connections to it are refused at once
// and no other process can take it while the object lives.
class ClosedPort
{
public:
    ClosedPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "cannot reserve a loopback port";
        m_port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    ClosedPort(const ClosedPort &) = delete;
    ClosedPort &operator=(const ClosedPort &) = delete;

    int port() const { return m_port; }
    int socketFd() const { return m_socket; }

    // A stringified reference ("IOR:...") of an object behind this port.
    std::string sior(const std::string &key = "ServiceRegistry") const
    {
        nVelmora::startMiddleware();
        CORBA::Object_var object = nVelmora::stringToObject(
            "corbaloc:iiop:1.2@127.0.0.1:" + std::to_string(m_port) + "/" + key);
        EXPECT_FALSE(CORBA::is_nil(object.in()));
        return nVelmora::objectToString(object.in());
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A loopback port that takes connections but never answers: a broker stopped in a debugger, or
// something else listening where a stale token points.
class SilentPort : public ClosedPort
{
public:
    SilentPort()
    {
        if (::listen(socketFd(), 128) != 0)
            ADD_FAILURE() << "cannot listen on a loopback port";
    }
};

// The text of a nil reference: converts, but to nil.
inline std::string nilSior()
{
    nVelmora::startMiddleware();
    return nVelmora::objectToString(CORBA::Object::_nil());
}

} // namespace discoverytest
