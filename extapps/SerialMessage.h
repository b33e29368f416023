// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board's serial line (UART 0) as mailbox messages, for both ends: the simulation encodes what
// the firmware sent and decodes what a client posts, a client the other way round.
//
//   HARDWARE.UART_0.DataOut  created by a client; the simulation delivers what the firmware sent:
//                            {u32 LOST, DATA...}, LOST the bytes it had to drop before these
//                            because the client did not take them fast enough (normally 0)
//   HARDWARE.UART_0.DataIn   the simulation's; a client posts {DATA...}: bytes for the firmware
//
// DATA is the bytes in order as `str` entries (runs without a zero byte) and `u8` entries (any
// single byte; a zero byte travels this way, since a string cannot hold one). A message carries
// at most MAX_MESSAGE_BYTES bytes of data. Plain functions, any thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vlmExtApps {

class Message;

constexpr const char *SERIAL_OUT_MAILBOX = "HARDWARE.UART_0.DataOut";
constexpr const char *SERIAL_IN_MAILBOX = "HARDWARE.UART_0.DataIn";
constexpr std::size_t SERIAL_MAX_MESSAGE_BYTES = 64 * 1024;

// Appends `bytes` as DATA entries.
void appendSerialBytes(Message &message, const std::string &bytes);

// Reads DATA entries from the read position to the end into *bytes. False, with *problem saying
// why, when an entry is of another type or the data passes `limit` bytes.
bool readSerialBytes(Message &message, std::string *bytes, std::string *problem,
                     std::size_t limit = SERIAL_MAX_MESSAGE_BYTES);

// The raw forms of whole messages.
std::string serialOutMessage(std::uint32_t lost, const std::string &bytes);
std::string serialInMessage(const std::string &bytes);

// Decodes a DataOut message; false with *problem when it is not one.
bool readSerialOutMessage(Message &message, std::uint32_t *lost, std::string *bytes, std::string *problem);

} // namespace vlmExtApps
