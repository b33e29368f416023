// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The discovery layer's one exception type: a message text.

#include <exception>
#include <string>
#include <utility>

namespace nVelmora {

class GenericException : public std::exception
{
public:
    explicit GenericException(std::string message) : m_message(std::move(message)) {}
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace nVelmora
