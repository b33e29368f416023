// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simulations announced in the token directory, as `boardctl list` shows them. Unlike the
// bridge's scan, the listing removes no token file: it only reports which simulation answers.

#include <string>
#include <vector>

namespace ctl {

struct ListedSimulation
{
    int pid = 0;
    std::string host;
    bool answers = false;
    std::string tokenFile;
};

// Every "simtoken.*" file of the token directory, in name order; a simulation answers when its
// service registry does within `timeoutMs`. Starts the broker.
std::vector<ListedSimulation> listSimulations(unsigned timeoutMs);

std::string listingTable(const std::vector<ListedSimulation> &simulations);
std::string listingJson(const std::vector<ListedSimulation> &simulations);

} // namespace ctl
