// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/StateText.h"

#include "ctl/SerialLog.h"

#include "board/SerialText.h"

#include <algorithm>

#include <cstdio>

namespace ctl {

std::string hexText(std::uint32_t value)
{
    // The prefix, eight digits and the terminator take 11 characters, so 16 are enough. The value
    // 164 gives "0x000000a4".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

std::string quoted(const std::string &text)
{
    return "\"" + text + "\"";
}

// An interruption is named first, so when the relay has ended as well its exit code is not
// mentioned.
std::string seenText(const BoardState::Snapshot &state, const std::string &what)
{
    if (state.interrupted)
        return what + "; interrupted";
    if (state.relayEnded)
        return what + "; PinRelay ended (exit code " + std::to_string(state.relayExitCode) + ")";
    return what;
}

std::string digitsSeen(const BoardState::Snapshot &state)
{
    const std::optional<std::string> digits = state.digits();
    return seenText(state, digits ? "digits " + quoted(*digits) : "no value of ports 2 and 3 yet");
}

std::string ledSeen(const BoardState::Snapshot &state)
{
    const std::optional<bool> lit = state.ledLit();
    return seenText(state, lit ? std::string("LED ") + (*lit ? "on" : "off") : "no value of port 1 yet");
}

std::string portSeen(const BoardState::Snapshot &state, int port)
{
    // The port is used as an index without a check, so the caller must pass one that outputs has.
    const auto &value = state.outputs[static_cast<std::size_t>(port)];
    return seenText(state, value ? "port " + std::to_string(port) + " output " + hexText(*value)
                                 : "no value of port " + std::to_string(port) + " yet");
}

std::string serialExpected(const std::string &bytes)
{
    return "serial text \"" + board::serialText(bytes) + "\"";
}

std::string serialSeen(const SerialLog &log, std::uint64_t from)
{
    const std::string since = log.since(from);
    // Limits the count so that the substr below starts inside the text: of 350 bytes the last 200
    // are shown, from offset 150; of 30 all are, from offset 0. It counts raw bytes, and escaping
    // can make the quoted text longer.
    const std::size_t shown = std::min(since.size(), SERIAL_SEEN_BYTES);
    std::string text = since.empty() ? std::string("nothing came on the serial line")
                                     : "the last " + std::to_string(shown) + " bytes that came: \"" +
                                           board::serialText(since.substr(since.size() - shown)) + "\"";
    // This total covers the whole log, not just what came after the given position, hence "so far"
    // in the text.
    if (log.lost() > 0)
        text += " (" + std::to_string(log.lost()) + " bytes were lost in the simulation so far)";
    return text;
}

} // namespace ctl
