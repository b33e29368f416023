// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Fixtures shared by the discovery suites: a fresh token directory per test and a token file
// builder, on the shared temporary folder and scoped environment helpers.

#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace discoverytest {

using testsupport::ScopedEnvironment;

// A fresh folder, removed with everything in it at the end; the test fails when it cannot be made.
class TemporaryFolder : public testsupport::TemporaryDirectory
{
public:
    TemporaryFolder() : TemporaryDirectory("velmora-discovery")
    {
        if (!valid())
            ADD_FAILURE() << "mkdtemp failed";
    }
};

// A temporary folder that VELMORA_SIMTOKEN_DIR points at for the lifetime of the object.
class ScopedTokenDirectory : public TemporaryFolder
{
public:
    ScopedTokenDirectory() : m_variable("VELMORA_SIMTOKEN_DIR", path()) {}

    // The directory as getTokenDirectory reports it.
    std::string directory() const { return path() + "/"; }

    void write(const std::string &name, const std::string &content) const
    {
        std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
        out << content;
    }
    bool exists(const std::string &name) const
    {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(file(name), ignored));
    }

private:
    ScopedEnvironment m_variable;
};

using TokenEntries = std::map<std::string, std::string>;

// The entries of a complete, valid token as a simulation writes them.
inline TokenEntries validEntries(const std::string &pid = "2816", const std::string &sior = "IOR:00")
{
    return {{"description", "Stratavis simulator"},
            {"host", "LAB7"},
            {"majorVersion", "1"},
            {"minorVersion", "0"},
            {"path", "/opt/sim/bin/sim"},
            {"pid", pid},
            {"registrySIOR", sior},
            {"startTime", "Wed Jun 30 21:49:08 1993"},
            {"starterKey", ""},
            {"user", "tester"}};
}

// entries with some keys replaced (or, with nullopt, removed).
inline TokenEntries
withChanges(TokenEntries entries,
            std::initializer_list<std::pair<std::string, std::optional<std::string>>> changes)
{
    for (const auto &[key, value] : changes) {
        if (value)
            entries[key] = *value;
        else
            entries.erase(key);
    }
    return entries;
}

inline std::string tokenText(const TokenEntries &entries, const char *lineEnd = "\n")
{
    std::ostringstream text;
    for (const auto &[key, value] : entries)
        text << key << " = " << value << lineEnd;
    return text.str();
}

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace discoverytest
