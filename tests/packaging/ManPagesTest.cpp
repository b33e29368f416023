// SPDX-License-Identifier: GPL-3.0-or-later
// The manual pages of the build tree: each renders without a warning, carries the project's
// version, and agrees with its program's --help (synopsis, options, environment variables).
#include "tests/packaging/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

namespace {

using packaging::linesOf;
using packaging::runTool;
using packaging::ToolRun;

const std::string MAN_DIR = BOARD_MAN_DIR;
const std::string BIN_DIR = BOARD_BIN_DIR;

// The page as plain text, wide enough that no line of the synopsis is broken.
ToolRun render(const std::string &program)
{
    return runTool(MAN_PROGRAM,
                   {"-E", "UTF-8", "--no-hyphenation", "--no-justification", "-l", MAN_DIR + "/" + program + ".1.gz"},
                   {{"MANWIDTH", "250"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LANG", "C.UTF-8"}});
}

// Section name -> its text, lines trimmed and joined by blanks. A heading starts in column 0.
std::map<std::string, std::string> sectionsOf(const std::string &page)
{
    std::map<std::string, std::string> sections;
    std::string current;
    for (const std::string &line : linesOf(page)) {
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            current = line;
            sections[current];
            continue;
        }
        const std::size_t start = line.find_first_not_of(' ');
        std::string &text = sections[current];
        text += (text.empty() ? "" : " ") + line.substr(start);
    }
    return sections;
}

std::set<std::string> longOptionsIn(const std::string &text)
{
    static const std::regex option(R"((^|[^-\w])(--[a-z][a-z-]*))");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
        found.insert((*it)[2]);
    return found;
}

// The usage lines at the top of a help text ("Usage: prog ..." and any "       prog ..." lines
// under it), without the "Usage:" and joined by blanks as the rendered page joins its synopsis.
std::string synopsisOfHelp(const std::string &help)
{
    static const std::regex first(R"(^[Uu]sage: +(.*)$)");
    static const std::regex further(R"(^ +(\S.*)$)");
    const std::vector<std::string> lines = linesOf(help);
    std::smatch match;
    if (lines.empty() || !std::regex_match(lines.front(), match, first))
        return "(no usage line: " + (lines.empty() ? std::string() : lines.front()) + ")";
    std::string synopsis = match[1];
    for (std::size_t i = 1; i < lines.size() && std::regex_match(lines[i], match, further); ++i)
        synopsis += " " + match[1].str();
    return synopsis;
}

// The first word of each line of the help's "Environment:" block.
std::vector<std::string> environmentOfHelp(const std::string &help)
{
    std::vector<std::string> names;
    bool inBlock = false;
    for (const std::string &line : linesOf(help)) {
        if (line == "Environment:") {
            inBlock = true;
        } else if (inBlock) {
            if (line.empty() || line[0] != ' ')
                break;
            const std::size_t start = line.find_first_not_of(' ');
            names.push_back(line.substr(start, line.find(' ', start) - start));
        }
    }
    return names;
}

class ManPage : public ::testing::TestWithParam<const char *> {};
using ManPageAndHelp = ManPage;

TEST_P(ManPage, RendersWithoutWarnings)
{
    const std::string program = GetParam();
    const ToolRun run = runTool(MAN_PROGRAM, {"--warnings", "-E", "UTF-8", "-l", MAN_DIR + "/" + program + ".1.gz"},
                                {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LANG", "C.UTF-8"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(program + "(1)"), std::string::npos);
}

TEST_P(ManPage, HasTheSectionsAUserLooksFor)
{
    const ToolRun run = render(GetParam());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto sections = sectionsOf(run.out);
    for (const char *name : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
                             "EXAMPLES", "SEE ALSO"})
        EXPECT_TRUE(sections.count(name)) << GetParam() << "(1) has no " << name << " section";
    for (const char *variable : {"VELMORA_SIMTOKEN_DIR", "ORBendPoint"})
        EXPECT_NE(sections.at("ENVIRONMENT").find(variable), std::string::npos) << GetParam() << ": " << variable;
    // The footer carries the version of this build.
    EXPECT_NE(run.out.find("boardpanel " BOARD_VERSION), std::string::npos);
}

TEST_P(ManPageAndHelp, AgreeOnSynopsisOptionsAndEnvironment)
{
    const std::string program = GetParam();
    const ToolRun page = render(program);
    ASSERT_EQ(page.exitCode, 0) << page.err;
    auto sections = sectionsOf(page.out);

    const ToolRun help = runTool(BIN_DIR + "/" + program, {"--help"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(help.exitCode, 0) << program << " --help: " << help.err;
    EXPECT_EQ(synopsisOfHelp(help.out), sections["SYNOPSIS"]);

    EXPECT_EQ(longOptionsIn(help.out), longOptionsIn(sections["OPTIONS"]));
    for (const std::string &variable : environmentOfHelp(help.out))
        EXPECT_NE(sections["ENVIRONMENT"].find(variable), std::string::npos)
            << variable << " is in " << program << " --help but not in its manual page";

    const ToolRun version = runTool(BIN_DIR + "/" + program, {"--version"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    ASSERT_EQ(version.exitCode, 0) << version.err;
    EXPECT_NE(version.out.find(BOARD_VERSION), std::string::npos) << version.out;
}

const auto programName = [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); };
INSTANTIATE_TEST_SUITE_P(Programs, ManPage, ::testing::Values("BoardPanel", "PinRelay", "BoardSim", "boardctl"),
                         programName);
INSTANTIATE_TEST_SUITE_P(Programs, ManPageAndHelp, ::testing::Values("BoardPanel", "PinRelay", "BoardSim", "boardctl"),
                         programName);

} // namespace
