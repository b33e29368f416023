// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Sets (or, with nullopt, unsets) one environment variable of this process and restores its
// previous state when the object goes. Not thread-safe: set it up before threads read it.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace testsupport {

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

} // namespace testsupport
