// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "extapps/ExtAppsClient.h"
#include "tests/extapps/common/FakeSimulation.h"
#include "tests/extapps/common/SessionTestObjects.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace session_test {

// A started session on a fake simulation whose control service has its handler registered.
class CheckpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        session = std::make_unique<vlmExtApps::ExtAppsClient>(sim.extAppsSIOR(), "generic_ext_app", "text");
        ASSERT_TRUE(session->start(vlmExtApps::DIRECT_CALLBACKS));
        client = sim.client();
        ASSERT_FALSE(CORBA::is_nil(client));
    }
    void TearDown() override { session.reset(); }

    // Log entries written from now on.
    std::vector<std::string> logSince(std::size_t start) const
    {
        const std::vector<std::string> all = sim.log.entries();
        return std::vector<std::string>(all.begin() + static_cast<long>(std::min(start, all.size())), all.end());
    }

    FakeSimulation sim;
    std::unique_ptr<vlmExtApps::ExtAppsClient> session;
    VelmoraSimControl::Client_var client;
};

} // namespace session_test
