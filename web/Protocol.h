// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's messages over the WebSocket, both ways, as JSON text.
//
// Viewer to server, one object per message, at most MAX_MESSAGE_BYTES, no other keys:
//   {"type":"tact","switch":1..4,"pressed":true|false}   hold or release tact switch n
//   {"type":"dip","switch":1..8,"on":true|false}         set DIP switch n
//   {"type":"toggle","switch":1..8}                      turn DIP switch n over, from the state
//                                                        the server has (every press counts,
//                                                        however fast they come)
//   {"type":"view","log":true|false}                     whether this viewer wants the log lines
//   {"type":"serial-view","on":true|false}               whether it wants the serial line's lines
//   {"type":"serial","text":TEXT}                        sends TEXT (1 to MAX_SERIAL_BYTES bytes of
//                                                        UTF-8, as it is: the page adds the line
//                                                        end) to the firmware's serial line
// Server to viewer: {"type":"state", ...} with the whole state the page shows (see formatState),
// already decoded: the page draws what it is told and knows nothing of the board's wiring.

#include "board/BridgeStatus.h"
#include "board/Wiring.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

constexpr int MAX_MESSAGE_BYTES = 4096;
constexpr int MAX_SERIAL_BYTES = 1024;

struct ViewerMessage
{
    enum class Kind { Tact, Dip, Toggle, View, SerialView, Serial };
    Kind kind = Kind::Tact;
    int number = 0;   // the switch (Tact, Dip)
    bool on = false;  // pressed, on, log or serial lines wanted (not for Toggle, Serial)
    std::string text; // the bytes to send (Serial)
};

// The message, or nothing with *error saying what is wrong with it.
std::optional<ViewerMessage> parseViewerMessage(const QByteArray &text, QString *error);

// What every viewer sees of the board at one moment.
struct BoardView
{
    board::BridgeStatus status;
    std::array<std::optional<std::uint32_t>, board::PORT_COUNT> outputs{};
    std::array<std::optional<std::uint32_t>, board::PORT_COUNT> inputs{}; // as the bridge echoed them
    std::array<bool, board::TACT_COUNT> tactPressed{};                      // tact switch n at [n - 1]
    std::array<bool, board::DIP_COUNT> dipOn{};                             // DIP switch n at [n - 1]
};

// The lines of the bridge's log that a viewer has not had yet.
struct LogPart
{
    std::vector<std::string> lines;
    std::uint64_t skipped = 0; // lines that went by before this viewer could have them
};

// The serial line's lines that a viewer has not had yet (escaped: board/SerialLines.h), and the
// line under way.
struct SerialPart
{
    std::vector<std::string> lines;
    std::uint64_t skipped = 0;
    std::string partial;
    std::string problem; // why there is no serial line; empty while it is there
};

// The lit segments of a digit as letters, in the usual naming: "a" top, "b" upper right, "c" lower
// right, "d" bottom, "e" lower left, "f" upper left, "g" middle, "p" the point.
std::string segmentLetters(std::uint8_t litMask);

// {"type":"state","link":{"state":KIND,"text":TEXT},"led":BOOL|null,
//  "digits":[{"segments":"abcdef","text":"0"},{...}]|null,"tact":[4 BOOL],"dip":[8 BOOL],
//  "ports":{"out":[5 NUMBER|null],"in":[5 NUMBER|null]}[,"log":{"lines":[...],"skipped":N}]
//  [,"serial":{"lines":[...],"skipped":N,"partial":TEXT,"problem":TEXT}]}
QByteArray formatState(const BoardView &view, const LogPart *log, const SerialPart *serial = nullptr);

} // namespace web
