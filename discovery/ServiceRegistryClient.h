// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Queries of a simulation's service registry, given the registry's SIOR.

#include <omniORB4/CORBA.h>

#include <string>
#include <vector>

namespace nVelmora {

// True when the registry offers name; every failure (empty or malformed SIOR, no answer, not a
// registry) gives false. Never throws.
bool isServiceAvailable(const std::string &registrySior, const std::string &name);

// The reference registered under name, owned by the caller. Throws GenericException with
// "Root object not available", "Root object is not of type service registry" or
// "Service <name> unavailable"; broker exceptions of the conversion and the call pass through.
CORBA::Object_ptr lookupService(const std::string &registrySior, const std::string &name);

// Appends every registered name in the registry's order; false, with names unchanged, on any
// failure. Never throws.
bool collectServiceNames(const std::string &registrySior, std::vector<std::string> &names);

} // namespace nVelmora
