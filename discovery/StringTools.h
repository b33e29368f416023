// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Small text helpers of the discovery layer.

#include <string>

namespace nVelmora {

// True when text begins with prefix; with caseSensitive false both are lower-cased first.
// An empty text begins only with an empty prefix.
bool startsWith(const std::string &text, const std::string &prefix, bool caseSensitive);

// Removes space, tab, line feed, carriage return, vertical tab and form feed from both ends.
void trim(std::string &text);

} // namespace nVelmora
