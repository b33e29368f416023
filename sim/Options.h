#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nBoardSim {

enum class FirmwareKind
{
    Demo,
    None
};

struct Options
{
    FirmwareKind firmware = FirmwareKind::Demo;
    // Every call to a client (deliveries, callbacks, commands, notifications) gives up after this.
    std::uint32_t callTimeoutMs = 10000;
    // How long a checkpoint or restore waits for signalClientReady after a client answered false.
    std::uint32_t readyTimeoutMs = 20000;
    // A mailbox's client counts as gone only once its deliveries have failed for this long; a
    // link that breaks for a moment must not cost a live client its mailbox.
    std::uint32_t clientGraceMs = 10000;
    bool help = false;
    bool version = false;
};

struct ParsedOptions
{
    bool ok = false;
    Options options;
    std::string error;
};

// The arguments after the program name.
ParsedOptions parseOptions(const std::vector<std::string> &arguments);

// The text of --help.
std::string helpText();
// The text of --version.
std::string versionText();

} // namespace nBoardSim
