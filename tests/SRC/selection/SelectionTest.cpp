// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge ends with an "ERROR:" line and exit code 2 when the simulation it found cannot give
// it the external-application service, and it never waits for a simulation in that case.

#include "discovery/Middleware.h"
#include "discovery/ServiceRegistry.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TemporaryDirectory.h"

#include "HVNameServicePhysicalLayer.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace relaytest {
namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ChildSpec;
using testsupport::TemporaryDirectory;

constexpr auto DEADLINE = 20s;
constexpr int EXIT_NO_EXTAPPS_SERVICE = 2;

// Knows no name at all, like a simulation that does not offer "vlmExtApps".
class EmptyNameService : public POA_HVNameServicePhysicalLayer::NameService
{
public:
    void clearErrorCode() override {}
    // Runs on a broker thread.
    char *getSIOR(const char *, CORBA::Long &errorCode) override
    {
        errorCode = 1;
        return CORBA::string_dup("");
    }
    // Runs on a broker thread.
    CORBA::ULong collectObjects(const char *, HVNameServicePhysicalLayer::StringList &, CORBA::Long &errorCode) override
    {
        errorCode = 0;
        return 0;
    }
};

// This test process plays the simulation: its registry publishes a token in a token directory of
// its own, which is also the bridge's.
class SelectionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_directory = new TemporaryDirectory("pinrelay-selection");
        // The broker's log goes to the working folder: keep it out of the build tree.
        s_previousFolder = std::filesystem::current_path();
        std::filesystem::current_path(s_directory->path());
        ::setenv("VELMORA_SIMTOKEN_DIR", s_directory->folder("tokens").c_str(), 1);
        nVelmora::startMiddleware();
        s_registry = nVelmora::createProcessRegistry(true);
    }
    static void TearDownTestSuite()
    {
        nVelmora::destroyProcessRegistry();
        nVelmora::stopMiddleware();
        std::filesystem::current_path(s_previousFolder);
        delete s_directory;
    }
    void TearDown() override { s_registry->removeName("HVNameService"); }

    // Runs the bridge to its end.
    void runRelay()
    {
        ASSERT_NE(s_registry, nullptr);
        const std::string folder = s_directory->folder("relay");
        m_relay = std::make_unique<ChildProcess>(
            ChildSpec{PINRELAY_PATH, {}, folder, {{"VELMORA_SIMTOKEN_DIR", s_directory->path() + "/tokens"}}});
        ASSERT_TRUE(m_relay->started());
        m_exitCode = m_relay->waitExit(DEADLINE);
        ASSERT_TRUE(m_exitCode.has_value()) << "the bridge did not end: " << m_relay->out().text();
        ASSERT_TRUE(m_relay->err().waitForEnd(DEADLINE));
        ASSERT_TRUE(m_relay->out().waitForEnd(DEADLINE));
    }

    static TemporaryDirectory *s_directory;
    static std::filesystem::path s_previousFolder;
    static nVelmora::ServiceRegistry *s_registry;
    std::unique_ptr<ChildProcess> m_relay;
    std::optional<int> m_exitCode;
};

TemporaryDirectory *SelectionTest::s_directory = nullptr;
std::filesystem::path SelectionTest::s_previousFolder;
nVelmora::ServiceRegistry *SelectionTest::s_registry = nullptr;

TEST_F(SelectionTest, NameServiceWithoutExtAppsEndsWithAnErrorLine)
{
    PortableServer::Servant servant = new EmptyNameService;
    s_registry->registerService("HVNameService", servant);
    servant->_remove_ref();

    ASSERT_NO_FATAL_FAILURE(runRelay());
    EXPECT_EQ(*m_exitCode, EXIT_NO_EXTAPPS_SERVICE) << m_relay->err().text();
    EXPECT_EQ(m_relay->out().text(), "");
    const std::vector<std::string> errors = m_relay->err().lines();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors[0].rfind("ERROR: the simulation (pid ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("does not offer the service \"vlmExtApps\""), std::string::npos) << errors[0];

    s_registry->unregisterService("HVNameService");
}

TEST_F(SelectionTest, NameServiceThatIsNoNameServiceEndsWithAnErrorLine)
{
    // Registered under the name, but an object of another kind: the registry itself.
    CORBA::Object_var registry = nVelmora::stringToObject(s_registry->getSIOR());
    s_registry->add(registry.in(), "HVNameService");

    ASSERT_NO_FATAL_FAILURE(runRelay());
    EXPECT_EQ(*m_exitCode, EXIT_NO_EXTAPPS_SERVICE) << m_relay->err().text();
    EXPECT_EQ(m_relay->out().text(), "");
    const std::vector<std::string> errors = m_relay->err().lines();
    ASSERT_FALSE(errors.empty());
    // Not the text of a name service that lacks the service: this one cannot be used at all.
    EXPECT_EQ(errors[0].rfind("ERROR: the name service of the simulation (pid ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(") cannot be reached."), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("vlmExtApps"), std::string::npos) << errors[0];
}

} // namespace
} // namespace relaytest
