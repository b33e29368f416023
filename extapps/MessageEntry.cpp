// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/MessageEntry.h"

namespace vlmExtApps {

// Reached only when an entry is read as a type other than its own: the entry
// classes override the one getter that matches them.
#define VLM_EXTAPPS_DEFINE_GETTER(code, name, Getter, T, bytes) \
    T MessageEntryBase::get##Getter() const { throw IncorrectTypeException(code, m_type); }
VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_DEFINE_GETTER)
#undef VLM_EXTAPPS_DEFINE_GETTER

} // namespace vlmExtApps
