#include "discovery/Middleware.h"

#include "RemoteCaller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The broker writes ".corba_log" into the current folder: give each test process its own.
class BrokerEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "servants-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::filesystem::current_path(m_dir);
        nVelmora::startMiddleware();
    }
    void TearDown() override
    {
        nVelmora::stopMiddleware();
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        std::filesystem::remove_all(m_dir, ignored);
    }

private:
    std::filesystem::path m_dir;
};

} // namespace

int main(int argc, char **argv)
{
    // Started again by the loopback tests as the simulation's stand-in, in a process of its own.
    if (argc > 1 && std::string(argv[1]) == servants_test::REMOTE_CALLER_MODE)
        return servants_test::runRemoteCaller(argc - 2, argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new BrokerEnvironment);
    return RUN_ALL_TESTS();
}
