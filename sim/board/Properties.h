// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nBoardSim {

// A property value of one of the four types ExtApps can read.
struct PropertyValue
{
    enum class Type
    {
        String,
        Int,
        Bool,
        Double
    };

    Type type = Type::String;
    std::string text;
    std::int32_t number = 0;
    bool flag = false;
    double real = 0.0;

    static PropertyValue ofString(std::string value);
    static PropertyValue ofInt(std::int32_t value);
    static PropertyValue ofBool(bool value);
    static PropertyValue ofDouble(double value);
};

// The board's properties: each name has a fixed type and a value read when asked. Immutable
// after construction, so any thread may read it.
class Properties
{
public:
    using Source = std::function<PropertyValue()>;

    explicit Properties(std::map<std::string, Source> sources);

    // False when there is no such property.
    bool get(const std::string &name, PropertyValue &value) const;
    std::vector<std::string> names() const;

private:
    const std::map<std::string, Source> m_sources;
};

} // namespace nBoardSim
