// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fresh folder under the system's temporary folder (mkdtemp), removed with everything in it
// when the object goes. No test framework in here: callers check valid().

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class TemporaryDirectory
{
public:
    explicit TemporaryDirectory(const std::string &stem = "board-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;

    bool valid() const { return !m_path.empty(); }
    // Without a trailing "/"; empty when the folder could not be made.
    const std::string &path() const { return m_path; }
    // A path inside the folder; nothing is created.
    std::string file(const std::string &name) const { return m_path + "/" + name; }
    // A sub-folder, created on first use.
    std::string folder(const std::string &name) const
    {
        std::error_code ignored;
        std::filesystem::create_directories(file(name), ignored);
        return file(name);
    }

private:
    std::string m_path;
};

} // namespace testsupport
