// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/SessionStepLine.h"

#include "board/EscapedText.h"

#include <charconv>

namespace board {

namespace {

// Turns a finished session step into one line of text and such a line back into a step. The writer
// escapes the checkpoint's name and the parser undoes that escaping. Both directions take their
// wording from these constants, so a change here alters what is written and what is recognised
// together.
constexpr std::string_view CHECKPOINT_MADE = "Checkpoint made: ";
constexpr std::string_view CHECKPOINT_RESTORED = "Checkpoint restored: ";
constexpr std::string_view RESTARTED = "Simulation restarted.";

std::optional<std::string> unescaped(std::string_view text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '\\') {
            name += '\\';
            ++i;
        } else if (unsigned byte = 0; i + 3 < text.size() && text[i + 1] == 'x'
                   && std::from_chars(text.data() + i + 2, text.data() + i + 4, byte, 16).ptr == text.data() + i + 4) {
            name += static_cast<char>(byte);
            // The loop's own ++i steps over the fourth character of the escape.
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return name;
}

} // namespace

std::string sessionStepLine(const SessionStep &step)
{
    switch (step.kind) {
    case SessionStepKind::Checkpoint:
        return std::string(CHECKPOINT_MADE) + escapedText(step.name);
    case SessionStepKind::Restore:
        return std::string(CHECKPOINT_RESTORED) + escapedText(step.name);
    case SessionStepKind::Restart:
        break;
    }
    return std::string(RESTARTED);
}

std::optional<SessionStep> parseSessionStepLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line == RESTARTED)
        return SessionStep{SessionStepKind::Restart, std::string()};
    for (const auto &[prefix, kind] : {std::pair{CHECKPOINT_MADE, SessionStepKind::Checkpoint},
                                       std::pair{CHECKPOINT_RESTORED, SessionStepKind::Restore}}) {
        // substr() clamps its length, so a line shorter than the prefix simply compares unequal.
        if (line.substr(0, prefix.size()) != prefix)
            continue;
        std::optional<std::string> name = unescaped(line.substr(prefix.size()));
        if (!name || name->empty())
            return std::nullopt;
        return SessionStep{kind, std::move(*name)};
    }
    return std::nullopt;
}

} // namespace board
