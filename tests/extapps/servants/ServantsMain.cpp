// SPDX-License-Identifier: GPL-3.0-or-later
// main of the servant suite: the shared broker environment, and the remote caller's mode, in
// which the loopback tests start this program again.

#include "RemoteCaller.h"

#include "tests/common/BrokerEnvironment.h"

#include <gtest/gtest.h>

#include <string>

int main(int argc, char **argv)
{
    // Started again by the loopback tests as the simulation's stand-in, in a process of its own.
    if (argc > 1 && std::string(argv[1]) == servants_test::REMOTE_CALLER_MODE)
        return servants_test::runRemoteCaller(argc - 2, argv + 2);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new testsupport::BrokerEnvironment("servants"));
    return RUN_ALL_TESTS();
}
