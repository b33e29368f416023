// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The broker for the whole test process, started in a folder of its own so that its
// ".corba_log" does not mix with other test processes'. Register it with
// ::testing::AddGlobalTestEnvironment before RUN_ALL_TESTS.

#include "discovery/Middleware.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace testsupport {

class BrokerEnvironment : public ::testing::Environment
{
public:
    explicit BrokerEnvironment(std::string stem) : m_stem(std::move(stem)) {}

    void SetUp() override
    {
        m_dir.emplace(m_stem);
        ASSERT_TRUE(m_dir->valid());
        std::filesystem::current_path(m_dir->path());
        nVelmora::startMiddleware();
    }
    void TearDown() override
    {
        nVelmora::stopMiddleware();
        // Out of the folder before it goes.
        std::error_code ignored;
        std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
        m_dir.reset();
    }

private:
    std::string m_stem;
    std::optional<TemporaryDirectory> m_dir;
};

} // namespace testsupport
