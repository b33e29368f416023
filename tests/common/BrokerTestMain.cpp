// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest entry for suites that need the broker in the test process for all their tests.

#include "tests/common/BrokerEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::BrokerEnvironment("extapps-broker"));
    return RUN_ALL_TESTS();
}
