// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "discovery/Middleware.h"

namespace simtest {

template <typename Servant>
void Active<Servant>::activate()
{
    nVelmora::startMiddleware();
    nVelmora::activateServant(m_servant);
    CORBA::Object_var reference = m_servant->_this();
    m_sior = nVelmora::objectToString(reference.in());
    m_active = true;
}

template <typename Servant>
void Active<Servant>::withdraw()
{
    if (!m_active)
        return;
    m_active = false;
    nVelmora::deactivateServant(m_servant);
    m_servant->_remove_ref();
}

} // namespace simtest
