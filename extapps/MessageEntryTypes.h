// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef EXTAPPS_MESSAGEENTRYTYPES_H
#define EXTAPPS_MESSAGEENTRYTYPES_H

#include <cstdint>
#include <string>

// The one table of message entry types. Every other piece (the entry classes,
// the base class getters, the append and read operators of Message and both
// directions of the raw codec) is generated from these rows, so a type's code,
// value type and wire size cannot drift apart.
//
// Columns:
//   code     type code, in memory and as the entry's first byte in the image
//   name     suffix of the entry class, MessageEntry_<name>
//   Getter   suffix of the getter, get<Getter>()
//   T        value type held by the entry and used by << and >>
//   bytes    value bytes in the image, least significant byte first;
//            0 means "the string's bytes followed by one byte 0"
//
// Rows are in code order; the getters of MessageEntryBase are declared in
// this order too.
#define VLM_EXTAPPS_MESSAGE_ENTRY_TYPES(X)        \
    X(0, uint8, Uint8, unsigned char, 1)          \
    X(1, uint16, Uint16, unsigned short, 2)       \
    X(2, uint32, Uint32, unsigned int, 4)         \
    X(3, uint64, Uint64, std::uint64_t, 8)        \
    X(4, int8, Int8, signed char, 1)              \
    X(5, int16, Int16, short, 2)                  \
    X(6, int32, Int32, int, 4)                    \
    X(7, int64, Int64, std::int64_t, 8)           \
    X(8, string, String, std::string, 0)          \
    X(9, double, Double, double, 8)               \
    X(10, bool, Bool, bool, 1)                    \
    X(11, char8, Char8, char, 1)

#endif
