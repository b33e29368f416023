// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef EXTAPPS_MESSAGEENTRY_H
#define EXTAPPS_MESSAGEENTRY_H

#include "extapps/MessageEntryTypes.h"

#include <cstdint>
#include <string>
#include <utility>

namespace vlmExtApps {

// Thrown by value when an entry is read as another type than its own.
// Plain class on purpose: no virtuals, just the two type codes.
class IncorrectTypeException {
public:
    IncorrectTypeException(std::int32_t expected, std::int32_t actual)
        : expectedType(expected), actualType(actual) {}

    std::int32_t expectedType; // type code the reader asked for
    std::int32_t actualType;   // type code of the entry
};

// Thrown by value when a read finds no entry left.
class MessageEofException {};

// Polymorphic base of the twelve entry types. The getters are virtual, in
// type-code order (getUint8 ... getChar8); here every one of them throws
// IncorrectTypeException(<code of the getter>, getType()). Each entry class
// overrides exactly the getter of its own type. There are no conversions.
class MessageEntryBase {
public:
    explicit MessageEntryBase(std::int32_t type) : m_type(type) {}
    virtual ~MessageEntryBase() = default;

    MessageEntryBase(const MessageEntryBase&) = delete;
    MessageEntryBase& operator=(const MessageEntryBase&) = delete;

    std::int32_t getType() const { return m_type; }

#define VLM_EXTAPPS_DECLARE_GETTER(code, name, Getter, T, bytes) virtual T get##Getter() const;
    VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_DECLARE_GETTER)
#undef VLM_EXTAPPS_DECLARE_GETTER

private:
    std::int32_t m_type;
};

// MessageEntry_uint8, MessageEntry_uint16, ..., MessageEntry_char8: one class
// per row of the type table, each of the shape
//
//   class MessageEntry_uint32 : public MessageEntryBase {
//   public:
//       static constexpr std::int32_t TYPE = 2;
//       explicit MessageEntry_uint32(unsigned int value);
//       unsigned int getUint32() const override;   // the stored value
//       const unsigned int& value() const;          // the same, no copy
//   };
//
// getString() returns a copy of the stored string.
#define VLM_EXTAPPS_DECLARE_ENTRY(code, name, Getter, T, bytes)             \
    class MessageEntry_##name : public MessageEntryBase {                    \
    public:                                                                  \
        static constexpr std::int32_t TYPE = code;                           \
        explicit MessageEntry_##name(T value)                                \
            : MessageEntryBase(TYPE), m_value(std::move(value)) {}           \
        T get##Getter() const override { return m_value; }                   \
        const T& value() const { return m_value; }                           \
                                                                             \
    private:                                                                 \
        T m_value;                                                           \
    };
VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(VLM_EXTAPPS_DECLARE_ENTRY)
#undef VLM_EXTAPPS_DECLARE_ENTRY

} // namespace vlmExtApps

#endif
