// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Options.h"

#include <gtest/gtest.h>

using namespace nBoardSim;

namespace {

// Feeds argument lists to parseOptions and checks the result it hands back: either ok with the
// options filled in, or not ok with an error text. The lists start at the first option, without a
// program name. Tables hold the cases, and a loop runs each through the parser and compares the
// fields. The tests cover defaults, refusals, the firmware, speed and serial settings, the
// debugger's port, and finally the wording of the help text.
TEST(Options, DefaultsAndEveryOptionInBothSpellings)
{
    ParsedOptions none = parseOptions({});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.options.firmware, FirmwareKind::Demo);
    EXPECT_FALSE(none.options.help);
    EXPECT_EQ(none.options.clientGraceMs, 10000u);

    // Mixes both spellings in one call: --call-timeout carries its value after an equals sign, the
    // others take the next word. --help is only a flag here, so the options beside it are still
    // parsed and kept.
    ParsedOptions all = parseOptions(
        {"--firmware", "none", "--call-timeout=250", "--ready-timeout", "300", "--client-grace", "400", "--help"});
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.options.firmware, FirmwareKind::None);
    EXPECT_EQ(all.options.callTimeoutMs, 250u);
    EXPECT_EQ(all.options.readyTimeoutMs, 300u);
    EXPECT_EQ(all.options.clientGraceMs, 400u);
    EXPECT_TRUE(all.options.help);
}

TEST(Options, BadArgumentsAreRefusedWithAReason)
{
    // Covers missing, empty, non-numeric and out-of-range values, an unknown option and a bare
    // word. "demo" is refused on its own although --firmware=demo is accepted, and a speed of "0"
    // is refused although "max" is stored as 0.0. 3600001 ms is one millisecond over an hour.
    const std::vector<std::vector<std::string>> cases = {
        {"--firmware"}, {"--firmware="}, {"--speed", "0"}, {"--speed", "fast"}, {"--speed", "2000"},
        {"--serial", "usb"}, {"--serial", "tcp:"}, {"--serial", "tcp:host:99999"}, {"--serial", "file:"},
        {"--call-timeout", "0"}, {"--ready-timeout=abc"}, {"--client-grace", "3600001"},
        {"--client-grace"}, {"--verbose"}, {"demo"},
    };
    for (const auto &arguments : cases) {
        const ParsedOptions parsed = parseOptions(arguments);
        EXPECT_FALSE(parsed.ok) << arguments[0];
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(Options, FirmwareSpeedAndSerialLine)
{
    struct Case
    {
        std::vector<std::string> arguments;
        FirmwareKind firmware;
        std::string path;
        double speed;
        Options::Serial serial;
        std::string host;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {{"--firmware", "blinky.elf"}, FirmwareKind::File, "blinky.elf", 1.0, Options::Serial::Trace, "", 0},
        {{"--firmware=demo", "--speed", "max"}, FirmwareKind::Demo, "", 0.0, Options::Serial::Trace, "", 0},
        {{"--speed=2.5", "--serial", "pty"}, FirmwareKind::Demo, "", 2.5, Options::Serial::Pty, "", 0},
        {{"--serial", "tcp:5555"}, FirmwareKind::Demo, "", 1.0, Options::Serial::Tcp, "", 5555},
        {{"--serial", "tcp:0.0.0.0:5555"}, FirmwareKind::Demo, "", 1.0, Options::Serial::Tcp, "0.0.0.0", 5555},
    };
    for (const Case &c : cases) {
        const ParsedOptions parsed = parseOptions(c.arguments);
        ASSERT_TRUE(parsed.ok) << c.arguments[0] << ": " << parsed.error;
        EXPECT_EQ(parsed.options.firmware, c.firmware);
        EXPECT_EQ(parsed.options.firmwarePath, c.path);
        EXPECT_DOUBLE_EQ(parsed.options.speed, c.speed);
        EXPECT_EQ(parsed.options.serial, c.serial);
        EXPECT_EQ(parsed.options.serialHost, c.host);
        EXPECT_EQ(parsed.options.serialPort, c.port);
    }
    const ParsedOptions file = parseOptions({"--serial", "file:/tmp/uart.log"});
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(file.options.serialPath, "/tmp/uart.log");
}

TEST(Options, TheDebuggersPortAndItsWait)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::string host;
        std::uint16_t port;
        bool wait;
    };
    // --gdb-wait is accepted before --gdb as well as after it, so whether the two belong together
    // can only be judged once every argument is read. In "[::1]:3333" the brackets keep the
    // address's own colons apart from the port and are dropped from the host. Port 0 is a valid
    // value, which is why a separate gdb flag tells whether the option was given.
    const std::vector<Case> cases = {
        {{"--gdb", "3333"}, "", 3333, false},
        {{"--gdb=0", "--gdb-wait"}, "", 0, true},
        {{"--gdb-wait", "--gdb", "0.0.0.0:3333"}, "0.0.0.0", 3333, true},
        {{"--gdb", "[::1]:3333"}, "::1", 3333, false},
        {{"--gdb", "localhost:65535"}, "localhost", 65535, false},
        {{"--gdb", ":3333"}, "", 3333, false},
    };
    for (const Case &c : cases) {
        const ParsedOptions parsed = parseOptions(c.arguments);
        ASSERT_TRUE(parsed.ok) << c.arguments[0] << ": " << parsed.error;
        EXPECT_TRUE(parsed.options.gdb);
        EXPECT_EQ(parsed.options.gdbHost, c.host);
        EXPECT_EQ(parsed.options.gdbPort, c.port);
        EXPECT_EQ(parsed.options.gdbWait, c.wait);
    }
    EXPECT_FALSE(parseOptions({}).options.gdb);

    // 65536 is one more than a 16-bit port can hold. The last two lists are well formed word by
    // word and fail on the combination: waiting without a port, and a debugger with no firmware.
    const std::vector<std::vector<std::string>> refused = {
        {"--gdb"}, {"--gdb", ""}, {"--gdb", "65536"}, {"--gdb", "port"}, {"--gdb", "host:"},
        {"--gdb", "-1"}, {"--gdb-wait"}, {"--gdb", "3333", "--firmware", "none"},
    };
    for (const auto &arguments : refused) {
        const ParsedOptions parsed = parseOptions(arguments);
        // The last argument is printed because the first is --gdb in nearly every list and would
        // not tell the cases apart.
        EXPECT_FALSE(parsed.ok) << arguments.back();
        EXPECT_NE(parsed.error.find("--gdb"), std::string::npos) << parsed.error;
    }
}

TEST(Options, HelpExplainsTheWiringAndTheConsole)
{
    const std::string help = helpText();
    // These are exact substrings of the help, so rewording an option's usage there means changing
    // it here too.
    for (const char *needle : {"port 1 bit 18", "--firmware none", "burst PORT COUNT", "sendraw MAILBOX HEX", "quit", "--client-grace MS",
                               "--gdb [HOST:]PORT", "gdb-multiarch", "--gdb-wait"})
        EXPECT_NE(help.find(needle), std::string::npos) << needle;
}

} // namespace
