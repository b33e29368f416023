#include "sim/Options.h"

#include <gtest/gtest.h>

using namespace nBoardSim;

namespace {

TEST(Options, DefaultsAndEveryOptionInBothSpellings)
{
    ParsedOptions none = parseOptions({});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.options.firmware, FirmwareKind::Demo);
    EXPECT_FALSE(none.options.help);
    EXPECT_EQ(none.options.clientGraceMs, 10000u);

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
    const std::vector<std::vector<std::string>> cases = {
        {"--firmware"}, {"--firmware", "blinky"}, {"--call-timeout", "0"}, {"--ready-timeout=abc"}, {"--client-grace", "3600001"},
        {"--client-grace"}, {"--verbose"}, {"demo"},
    };
    for (const auto &arguments : cases) {
        const ParsedOptions parsed = parseOptions(arguments);
        EXPECT_FALSE(parsed.ok) << arguments[0];
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(Options, HelpExplainsTheWiringAndTheConsole)
{
    const std::string help = helpText();
    for (const char *needle : {"port 1 bit 18", "--firmware none", "burst PORT COUNT", "sendraw MAILBOX HEX", "quit", "--client-grace MS"})
        EXPECT_NE(help.find(needle), std::string::npos) << needle;
}

} // namespace
