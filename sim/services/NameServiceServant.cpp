// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/services/NameServiceServant.h"

#include "sim/services/ErrorCodes.h"

namespace nBoardSim {

// Keeps a locked map from object names to SIORs, which the simulation fills here and clients query
// by name or by prefix. Setting a name again replaces its SIOR.
void NameServiceServant::setObject(const std::string &name, const std::string &sior)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[name] = sior;
}

void NameServiceServant::clearErrorCode()
{
    m_errorCode = 0;
}

char *NameServiceServant::getSIOR(const char *objectName, CORBA::Long &errorCode)
{
    std::string sior;
    {
        // Held just for the lookup; the SIOR is copied out, so the reply is built without the
        // lock.
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_objects.find(objectName ? objectName : "");
        if (it != m_objects.end())
            sior = it->second;
    }
    // Emptiness stands for "not found", so a name registered with an empty SIOR is reported as
    // unknown too.
    m_errorCode = sior.empty() ? static_cast<CORBA::Long>(ERR_UNKNOWN_NAME) : 0;
    errorCode = m_errorCode;
    return CORBA::string_dup(sior.c_str());
}

CORBA::ULong NameServiceServant::collectObjects(const char *selector, HVNameServicePhysicalLayer::StringList &objectNames,
                                                CORBA::Long &errorCode)
{
    const std::string prefix = selector ? selector : "";
    std::lock_guard<std::mutex> lock(m_mutex);
    objectNames.length(0);
    for (const auto &entry : m_objects) {
        // Compares only the first prefix.size() characters: "vlm" matches "vlmExtApps", and an
        // empty prefix matches every name.
        if (entry.first.compare(0, prefix.size(), prefix) != 0)
            continue;
        const CORBA::ULong index = objectNames.length();
        objectNames.length(index + 1);
        objectNames[index] = entry.first.c_str();
    }
    m_errorCode = 0;
    errorCode = 0;
    return objectNames.length();
}

} // namespace nBoardSim
