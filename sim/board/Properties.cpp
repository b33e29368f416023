// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/Properties.h"

namespace nBoardSim {

// Like the other three factories, sets the type and the one field belonging to it; the rest keep
// their defaults, so a reader must check type before choosing a field.
PropertyValue PropertyValue::ofString(std::string value)
{
    PropertyValue property;
    property.type = Type::String;
    property.text = std::move(value);
    return property;
}

PropertyValue PropertyValue::ofInt(std::int32_t value)
{
    PropertyValue property;
    property.type = Type::Int;
    property.number = value;
    return property;
}

PropertyValue PropertyValue::ofBool(bool value)
{
    PropertyValue property;
    property.type = Type::Bool;
    property.flag = value;
    return property;
}

PropertyValue PropertyValue::ofDouble(double value)
{
    PropertyValue property;
    property.type = Type::Double;
    property.real = value;
    return property;
}

Properties::Properties(std::map<std::string, Source> sources) : m_sources(std::move(sources)) {}

// Calls the source on the caller's thread at each lookup, so two calls may give different values.
// No lock is held here, so a source must do its own locking for what it reads. An unknown name
// leaves value untouched.
bool Properties::get(const std::string &name, PropertyValue &value) const
{
    const auto it = m_sources.find(name);
    if (it == m_sources.end())
        return false;
    value = it->second();
    return true;
}

std::vector<std::string> Properties::names() const
{
    std::vector<std::string> result;
    for (const auto &entry : m_sources)
        result.push_back(entry.first);
    return result;
}

} // namespace nBoardSim
