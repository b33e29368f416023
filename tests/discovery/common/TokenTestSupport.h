#pragma once

// Fixtures shared by the discovery suites: a fresh token directory per test, scoped environment
// variables and a token file builder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace discoverytest {

// Sets (or unsets, with nullopt) an environment variable and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : m_name(std::move(name))
    {
        if (const char *old = std::getenv(m_name.c_str()))
            m_previous = old;
        set(value);
    }
    ~ScopedEnvironment() { set(m_previous); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    void set(const std::optional<std::string> &value)
    {
        if (value)
            ::setenv(m_name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

    std::string m_name;
    std::optional<std::string> m_previous;
};

// A fresh folder, removed with everything in it at the end.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velmora-discovery-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

    // Without a trailing "/".
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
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
