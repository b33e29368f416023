// SPDX-License-Identifier: GPL-3.0-or-later
// The Debian package, made by CPack from this build tree into a scratch folder (the build tree's
// own package is left alone): its name and control fields, its file list, a Depends that covers
// every library the programs link, and programs that run from the unpacked files alone.
#include "tests/common/TemporaryDirectory.h"
#include "tests/packaging/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace {

using namespace std::chrono_literals;
using packaging::linesOf;
using packaging::runTool;
using packaging::ToolRun;

// The content, dependency and run tests loop over this list, so a name added here must also have a
// binary under /usr/bin and a page NAME.1.gz, both in the package and in the build's manual
// folder.
const std::vector<std::string> PROGRAMS = {"BoardPanel", "PinRelay", "BoardSim", "boardctl"};
// Where Debian's python3 finds the packages of the system.
const std::string PYTHON_PACKAGES = "/usr/lib/python3/dist-packages";

// The package is built and unpacked once for the whole suite, and the results stay in static
// members. SetUp checks them before each test, so a failed build shows the tools' own output in
// every test instead of a trail of missing files.
class PackageTest : public ::testing::Test {
protected:
    // Only records results and asserts nothing; SetUp judges them. The order matters: the
    // architecture is part of the package's file name, and the package must exist before it can be
    // unpacked.
    static void SetUpTestSuite()
    {
        s_scratch = std::make_unique<testsupport::TemporaryDirectory>("board-package");
        // The remaining members then keep their empty defaults, and the first assertion in SetUp
        // stops each test before it reads them.
        if (!s_scratch->valid())
            return;
        const ToolRun arch = runTool(DPKG_PROGRAM, {"--print-architecture"});
        // Cuts the line end, so "amd64\n" becomes "amd64". Without a line end, find gives npos and
        // the whole text is kept.
        s_architecture = arch.out.substr(0, arch.out.find('\n'));
        // A tree already built only checks its targets here; a fresh one is built first.
        s_cpack = runTool(CPACK_PROGRAM, {"-G", "DEB", "--config", BUILD_TREE "/CPackConfig.cmake", "-B",
                                          s_scratch->folder("out")},
                          {}, 1800s);
        // The name CPack is expected to choose: version 1.2 on amd64 gives
        // boardpanel_1.2_amd64.deb. BOARD_VERSION has to be a string literal, because it is joined
        // to its neighbours at compile time.
        s_deb = s_scratch->folder("out") + "/boardpanel_" BOARD_VERSION "_" + s_architecture + ".deb";
        s_root = s_scratch->folder("root");
        // Extracting with -x only lays out the files: nothing is registered with dpkg and no
        // maintainer script runs. It is also tried after a failed cpack, but SetUp reports the
        // cpack failure first.
        s_unpacked = runTool(DPKG_DEB_PROGRAM, {"-x", s_deb, s_root});
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    // Goes from cause to effect, so that the first failure shown is the root one. The exit codes
    // are optionals: a tool killed at its deadline holds nullopt, which is unequal to 0 and fails
    // here too.
    void SetUp() override
    {
        ASSERT_TRUE(s_scratch && s_scratch->valid());
        ASSERT_EQ(s_cpack.exitCode, 0) << s_cpack.out << s_cpack.err;
        ASSERT_TRUE(std::filesystem::is_regular_file(s_deb)) << s_deb << " missing; cpack said:\n" << s_cpack.out;
        ASSERT_EQ(s_unpacked.exitCode, 0) << s_unpacked.err;
    }

    // For a single field dpkg-deb prints the value without the field's name. Only the first line
    // is kept, and a field that is absent comes back as an empty string.
    static std::string field(const std::string &name)
    {
        const ToolRun run = runTool(DPKG_DEB_PROGRAM, {"-f", s_deb, name});
        return run.out.substr(0, run.out.find('\n'));
    }

    // Package names of a relation field, versions and alternatives' markers dropped.
    static std::set<std::string> packagesOf(const std::string &relations)
    {
        // A name counts only at the start or after a comma or bar, which is what skips the
        // versions: "libc6 (>= 2.34), foo | bar" gives libc6, foo and bar. Alternatives thus all
        // land in the set as equals.
        static const std::regex name(R"((?:^|[,|])\s*([a-z0-9][a-z0-9+.-]+))");
        std::set<std::string> names;
        for (auto it = std::sregex_iterator(relations.begin(), relations.end(), name); it != std::sregex_iterator();
             ++it)
            names.insert((*it)[1]);
        return names;
    }

    // Static because googletest makes a new fixture object for each test, while the package is
    // built only once.
    static inline std::unique_ptr<testsupport::TemporaryDirectory> s_scratch;
    static inline ToolRun s_cpack;
    static inline ToolRun s_unpacked;
    static inline std::string s_architecture;
    static inline std::string s_deb;
    static inline std::string s_root;
};

TEST_F(PackageTest, ControlFieldsNameThePackageAndThisBuildsVersion)
{
    EXPECT_EQ(field("Package"), "boardpanel");
    EXPECT_EQ(field("Version"), BOARD_VERSION);
    EXPECT_EQ(field("Architecture"), s_architecture);
    EXPECT_EQ(field("Section"), "electronics");
#ifdef BOARD_PYTHON
    // Comparing sets ignores the order in the field but rejects an extra package as well as a
    // missing one. The parentheses around the set keep the preprocessor from taking its comma as a
    // separator of macro arguments.
    EXPECT_EQ(packagesOf(field("Recommends")), (std::set<std::string>{"fonts-ipafont-gothic", "python3"}));
    EXPECT_EQ(packagesOf(field("Suggests")), (std::set<std::string>{"python3-pytest", "python3-pytest-xdist"}));
#else
    EXPECT_EQ(packagesOf(field("Recommends")), std::set<std::string>{"fonts-ipafont-gothic"});
#endif
    EXPECT_NE(field("Maintainer"), "");
}

TEST_F(PackageTest, HoldsTheProgramsTheirPagesTheDesktopEntryAndTheDocs)
{
    const ToolRun listing = runTool(DPKG_DEB_PROGRAM, {"-c", s_deb});
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    std::map<std::string, std::string> files; // path -> mode
    for (const std::string &line : linesOf(listing.out)) {
        // Directories are left out, so the comparison below covers only what is installed inside
        // them.
        if (line.empty() || line[0] == 'd')
            continue;
        const std::size_t path = line.find("./");
        ASSERT_NE(path, std::string::npos) << line;
        // A line such as "-rwxr-xr-x root/root 5120 ... ./usr/bin/boardctl" is stored as
        // "/usr/bin/boardctl" with mode "-rwxr-xr-x": the leading dot is dropped and the first ten
        // characters are the mode.
        files[line.substr(path + 1)] = line.substr(0, 10);
    }
    std::map<std::string, std::string> expected = {
        {"/usr/share/applications/boardpanel.desktop", "-rw-r--r--"},
        {"/usr/share/icons/hicolor/32x32/apps/boardpanel.png", "-rw-r--r--"},
        {"/usr/share/doc/boardpanel/README.md", "-rw-r--r--"},
        {"/usr/share/doc/boardpanel/copyright", "-rw-r--r--"},
        {"/usr/share/doc/boardpanel/changelog.gz", "-rw-r--r--"},
        {"/usr/lib/boardpanel/firmware/demo.elf", "-rw-r--r--"},
        {"/usr/share/lintian/overrides/boardpanel", "-rw-r--r--"},
    };
    for (const std::string &program : PROGRAMS) {
        expected["/usr/bin/" + program] = "-rwxr-xr-x";
        expected["/usr/share/man/man1/" + program + ".1.gz"] = "-rw-r--r--";
    }
#ifdef BOARD_PYTHON
    for (const std::string file : {"__init__.py", "_board.py", "pytest_plugin.py", "_core.pyi", "py.typed",
                                   BOARD_PYTHON_MODULE})
        expected[PYTHON_PACKAGES + "/boardpanel/" + file] = "-rw-r--r--";
    for (const char *file : {"METADATA", "entry_points.txt", "INSTALLER"})
        expected[PYTHON_PACKAGES + "/boardpanel-" BOARD_VERSION ".dist-info/" + file] = "-rw-r--r--";
#endif
    // The maps must be equal, so a missing file, an unexpected one and a wrong mode all fail. Any
    // newly installed file has to be added to the expected list above.
    EXPECT_EQ(files, expected);
}

// What dpkg-shlibdeps worked out must name the package of every library a program links itself.
TEST_F(PackageTest, DependsCoversEveryLinkedLibrary)
{
    const std::set<std::string> depends = packagesOf(field("Depends"));
    for (const char *expected : {"libc6", "libstdc++6", "libomniorb4-2", "libqt6widgets6", "libunicorn2"})
        EXPECT_TRUE(depends.count(expected)) << expected << " missing from Depends: " << field("Depends");

    for (const std::string &program : PROGRAMS) {
        const std::string path = s_root + "/usr/bin/" + program;
        const ToolRun dynamic = runTool(READELF_PROGRAM, {"-d", "-W", path});
        ASSERT_EQ(dynamic.exitCode, 0) << dynamic.err;
        // Programs find their libraries where the system keeps them, never in a build tree.
        EXPECT_EQ(dynamic.out.find("RPATH"), std::string::npos) << program;
        // "RUNPATH" does not contain "RPATH", so each tag needs a search of its own.
        EXPECT_EQ(dynamic.out.find("RUNPATH"), std::string::npos) << program;

        // ldd also lists the libraries of libraries, while readelf names only what the program
        // itself links. ldd therefore serves just to find the files, and the NEEDED entries decide
        // which packages are required.
        const ToolRun resolved = runTool(LDD_PROGRAM, {path});
        ASSERT_EQ(resolved.exitCode, 0) << resolved.err;
        std::map<std::string, std::string> whereIs; // soname -> file
        // Takes "libfoo.so.2 => /lib/libfoo.so.2 (0x...)" apart into name and path. A line with
        // "not found" has no path and adds no entry, which the lookup below reports.
        static const std::regex mapping(R"(^\s*(\S+) => (/\S+))");
        for (const std::string &line : linesOf(resolved.out)) {
            std::smatch match;
            if (std::regex_search(line, match, mapping))
                whereIs[match[1]] = match[2];
        }
        static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
        int count = 0;
        for (const std::string &line : linesOf(dynamic.out)) {
            std::smatch match;
            if (!std::regex_search(line, match, needed))
                continue;
            ++count;
            const std::string soname = match[1];
            ASSERT_TRUE(whereIs.count(soname)) << program << " links " << soname << ", which ldd cannot find";
            // dpkg knows a library by the path it shipped it at, which on a merged /usr may be
            // either the one ldd shows or the one behind the links.
            ToolRun owner = runTool(DPKG_PROGRAM, {"-S", whereIs[soname]});
            // The canonical path resolves linked folders and the library's own version link, so
            // /lib/libfoo.so.2 may become /usr/lib/libfoo.so.2.0.1.
            if (owner.exitCode != 0)
                owner = runTool(DPKG_PROGRAM, {"-S", std::filesystem::canonical(whereIs[soname]).string()});
            ASSERT_EQ(owner.exitCode, 0) << soname << ": " << owner.err;
            // dpkg answers "libc6:amd64: /usr/lib/...", which is cut to "libc6". The comma ends
            // the name where several packages share the path, and the first one is then looked up.
            const std::string package = owner.out.substr(0, owner.out.find_first_of(":,"));
            EXPECT_TRUE(depends.count(package))
                << program << " links " << soname << " of " << package << ", not in Depends: " << field("Depends");
        }
        // Without this count, a pattern that no longer fits readelf's output would let the loop
        // pass without checking a single library.
        EXPECT_GT(count, 0) << program << " links no shared library?";
    }
}

TEST_F(PackageTest, ProgramsRunFromTheUnpackedFilesAlone)
{
    for (const std::string &program : PROGRAMS) {
        // The offscreen platform lets the Qt programs start without a display.
        const ToolRun version = runTool(s_root + "/usr/bin/" + program, {"--version"}, {{"QT_QPA_PLATFORM", "offscreen"}});
        EXPECT_EQ(version.exitCode, 0) << program << ": " << version.err;
        EXPECT_EQ(version.out, program + " " BOARD_VERSION "\n");
    }
    // The pages in the package are the build's own.
    for (const std::string &program : PROGRAMS) {
        const auto packaged = std::filesystem::file_size(s_root + "/usr/share/man/man1/" + program + ".1.gz");
        EXPECT_EQ(packaged, std::filesystem::file_size(BOARD_MAN_DIR "/" + program + ".1.gz")) << program;
    }
}

#ifdef BOARD_PYTHON
// Debian's python3 imports the module from the unpacked files, and pytest finds the plugin through
// the distribution's entry point.
TEST_F(PackageTest, PythonModuleAndPluginLoadFromTheUnpackedFiles)
{
    // PYTHONPATH puts the unpacked modules ahead of the system's own, PYTHONNOUSERSITE keeps the
    // user's packages out, and PYTHONDONTWRITEBYTECODE stops Python from adding __pycache__
    // folders to the unpacked tree that the tests share.
    const testsupport::ChildSpec::Environment environment = {
        {"PYTHONPATH", s_root + PYTHON_PACKAGES}, {"PYTHONNOUSERSITE", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}};
    const ToolRun imported = runTool(BOARD_PYTHON,
                                     {"-c", "import boardpanel, importlib.metadata as m; print(boardpanel.__file__); "
                                            "print([e.value for e in m.entry_points(group='pytest11') "
                                            "if e.name == 'boardpanel'])"},
                                     environment);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // The printed path proves that the import came from the unpacked tree and not from an
    // installed copy. The list must hold exactly one entry point of that name.
    EXPECT_EQ(imported.out, s_root + PYTHON_PACKAGES + "/boardpanel/__init__.py\n['boardpanel.pytest_plugin']\n");

    // pytest lists a plugin's options only once it has loaded the plugin, and no -p argument names
    // this one, so finding them shows that the entry point works. The cache plugin is switched off
    // to leave no cache folder behind.
    const ToolRun help = runTool(BOARD_PYTHON, {"-m", "pytest", "-p", "no:cacheprovider", "--help"}, environment);
    ASSERT_EQ(help.exitCode, 0) << help.err;
    for (const char *option : {"--board-start-sim", "--board-pid", "--board-vcd"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}
#endif

} // namespace
