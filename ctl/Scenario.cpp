// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/Scenario.h"

#include "board/SerialText.h"

#include "ctl/Screenshot.h"

#include <cstdio>

namespace ctl {

// Turns a step back into text for people: stepKeyword() gives the key a kind has in a scenario
// file, and Step::describe() puts the step's own values after it to make the line the log shows.
// The reader takes only the restart keyword from here and spells the others out itself, so a
// renamed key has to change in both places.
const char *stepKeyword(StepKind kind)
{
    switch (kind) {
    case StepKind::WaitDigits: return "wait-digits";
    case StepKind::ExpectDigits: return "expect-digits";
    case StepKind::Press: return "press";
    case StepKind::Dip: return "dip";
    case StepKind::WaitLed: return "wait-led";
    case StepKind::ExpectLed: return "expect-led";
    case StepKind::SetPort: return "set-port";
    case StepKind::WaitPort: return "wait-port";
    case StepKind::ExpectPort: return "expect-port";
    case StepKind::Sleep: return "sleep";
    case StepKind::Checkpoint: return "checkpoint";
    case StepKind::Restore: return "restore";
    case StepKind::Restart: return "restart";
    case StepKind::Screenshot: return "screenshot";
    case StepKind::ExpectScreenshot: return "expect-screenshot";
    case StepKind::WaitSerial: return "wait-serial";
    case StepKind::ExpectSerial: return "expect-serial";
    case StepKind::SendSerial: return "send-serial";
    }
    // Reached only by a value outside the enumeration. Leaving out a default case lets the
    // compiler warn when a new kind has no keyword.
    return "?";
}

namespace {

std::string hex(std::uint32_t value)
{
    // "0x", eight digits and the terminator take 11 of the 16 characters; 0x2F comes out as
    // 0x0000002f.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

} // namespace

std::string Step::describe() const
{
    // This local hides the member of the same name, so the step's own text has to be written as
    // this->text below.
    std::string text = stepKeyword(kind);
    const std::string within = " within " + formatDuration(duration);
    switch (kind) {
    case StepKind::WaitDigits: return text + " \"" + this->text + "\"" + within;
    case StepKind::ExpectDigits: return text + " \"" + this->text + "\"";
    case StepKind::Press: return text + " " + std::to_string(number) + " hold " + formatDuration(duration);
    case StepKind::Dip: {
        // Switches 2 and 5 give "dip [2, 5]"; an empty list gives "dip []", which stands for all
        // switches off.
        text += " [";
        for (std::size_t i = 0; i < dips.size(); ++i)
            text += (i ? ", " : "") + std::to_string(dips[i]);
        return text + "]";
    }
    case StepKind::WaitLed: return text + (on ? " on" : " off") + within;
    case StepKind::ExpectLed: return text + (on ? " on" : " off");
    case StepKind::SetPort: return text + " " + std::to_string(port) + " " + hex(value);
    case StepKind::WaitPort:
    case StepKind::ExpectPort:
        text += " " + std::to_string(port) + " mask " + hex(mask) + " value " + hex(value);
        return kind == StepKind::WaitPort ? text + within : text;
    case StepKind::Sleep: return text + " " + formatDuration(duration);
    case StepKind::Checkpoint:
    case StepKind::Restore: return text + " " + this->text;
    case StepKind::Restart: return text;
    case StepKind::Screenshot: return text + " " + this->text;
    case StepKind::WaitSerial: return text + " \"" + board::serialText(this->text) + "\"" + within;
    case StepKind::ExpectSerial:
    case StepKind::SendSerial: return text + " \"" + board::serialText(this->text) + "\"";
    case StepKind::ExpectScreenshot:
        // Shows the picture's path as the scenario wrote it, not the resolved one in file.
        return text + " " + this->text + (tolerance ? " tolerance " + formatShare(tolerance) : std::string());
    }
    return text;
}

} // namespace ctl
