// SPDX-License-Identifier: GPL-3.0-or-later
// boardctl list and boardctl trace against a BoardSim the test drives through its console.

#include "tests/board/VcdText.h"
#include "tests/ctl/e2e/CtlFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <csignal>
#include <filesystem>

namespace {

using namespace ctltest;
using testsupport::ChildProcess;

// Runs boardctl's list and trace commands as child processes and judges them by exit code, output
// and the files they write. The list test puts one live and one stale token in the fixture's token
// directory, then checks the JSON and the table against both. The trace tests wait until boardctl
// announces the recording on standard error, end it by SIGINT or by a set duration, and parse the
// VCD file. GoogleTest builds a new fixture for each test, so no token or trace carries over.
std::string tokenFileIn(const std::string &folder)
{
    // Directory order is unspecified, so the result is definite only while a single file has the
    // prefix. No match gives an empty string.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("simtoken.", 0) == 0)
            return entry.path().string();
    return {};
}

TEST_F(CtlTest, ListShowsWhichSimulationAnswersAndRemovesNothing)
{
    // A token whose simulation has gone: a copy of a real one, kept after that one quit.
    const std::string stale = tokens + "/simtoken.sim.gone.1";
    {
        // The inner scope ends this simulation before the next one starts; its token has to be
        // copied while it still runs.
        auto gone = startSim();
        const std::string token = tokenFileIn(tokens);
        ASSERT_FALSE(token.empty());
        std::filesystem::copy_file(token, stale);
    }
    auto sim = startSim();
    std::string live;
    // Whatever is not the stale copy is taken for the live token, which relies on the first
    // simulation's own token being gone by now.
    for (const auto &entry : std::filesystem::directory_iterator(tokens))
        if (entry.path().string() != stale)
            live = entry.path().string();

    ChildProcess json(boardctl({"list", "--json"}));
    ASSERT_TRUE(json.started());
    EXPECT_EQ(json.waitExit(60s), 0) << json.err().text();
    // Exit alone does not mean all output has been read; parsing waits for the end of the stream
    // so the JSON is whole.
    ASSERT_TRUE(json.out().waitForEnd());
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json.out().text()));
    ASSERT_TRUE(document.isArray()) << json.out().text();
    const QJsonArray list = document.array();
    ASSERT_EQ(list.size(), 2) << json.out().text();
    bool sawLive = false;
    bool sawStale = false;
    // Entries are matched by token path, so the order of the list does not matter.
    for (const QJsonValue &value : list) {
        const QJsonObject entry = value.toObject();
        const std::string file = entry.value(QLatin1String("tokenFile")).toString().toStdString();
        EXPECT_FALSE(entry.value(QLatin1String("host")).toString().isEmpty());
        if (file == live) {
            sawLive = true;
            EXPECT_EQ(entry.value(QLatin1String("pid")).toInt(), sim->pid());
            EXPECT_TRUE(entry.value(QLatin1String("answers")).toBool());
        } else if (file == stale) {
            sawStale = true;
            EXPECT_FALSE(entry.value(QLatin1String("answers")).toBool());
        }
    }
    EXPECT_TRUE(sawLive && sawStale) << json.out().text();
    EXPECT_TRUE(std::filesystem::exists(stale));

    ChildProcess table(boardctl({"list"}));
    ASSERT_TRUE(table.started());
    EXPECT_EQ(table.waitExit(60s), 0);
    // The space after the number keeps process id 123 from matching a row for 1234.
    const auto row = table.out().waitForLine(std::to_string(sim->pid()) + " ");
    ASSERT_TRUE(row) << table.out().text();
    EXPECT_NE(row->find(" yes "), std::string::npos) << *row;
    EXPECT_NE(row->find(live), std::string::npos) << *row;
}

TEST_F(CtlTest, TraceRecordsUntilCtrlCAndGtkwaveReadsItBack)
{
    auto sim = startSim();
    const std::string vcd = dir.file("trace.vcd");
    ChildProcess trace(boardctl({"trace", "--vcd", vcd}));
    ASSERT_TRUE(trace.started());
    // The levels change only after this announcement, so that both digits land in the trace as
    // separate changes.
    ASSERT_TRUE(trace.err().waitForLine("boardctl: recording to " + vcd + " until Ctrl-C")) << trace.err().text();
    sim->command("out 1 0xfffbffff");
    sim->command("out 2 0xffffffc0");
    sim->command("out 2 0xfffffff9");
    sim->command("send HARDWARE.FGPIO_0.DigitalIn u32:4 u32:0xffffff2f");
    ASSERT_FALSE(sim->waitFor("delivered HARDWARE.FGPIO_2.DigitalOut").empty());
    // Written while the recording still runs: what an interrupted recording keeps.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The board gives the bridge each port's level when it connects: a blank digit may come first.
    const auto leftDigit = [&](const vcdtest::Vcd &trace) {
        std::vector<std::string> values = vcdtest::valuesOf(trace, "digit_left");
        if (!values.empty() && values.front() == "0")
            values.erase(values.begin());
        return values;
    };
    vcdtest::Vcd sofar;
    // Polls the growing file until two digit values are in it or 20 s have passed; on a timeout
    // the comparison below reports what was there.
    while (std::chrono::steady_clock::now() < deadline) {
        sofar = vcdtest::parseVcd(readFile(vcd));
        if (leftDigit(sofar).size() >= 2)
            break;
        std::this_thread::sleep_for(50ms);
    }
    // Segments are active low and VCD drops leading zeros: 0xc0 inverts to 0x3f, "111111", and
    // 0xf9 inverts to 0x06, "110".
    EXPECT_EQ(leftDigit(sofar), (std::vector<std::string>{"111111", "110"}));

    // SIGINT is what Ctrl-C sends; it is the normal end of an open recording, hence exit code 0.
    trace.kill(SIGINT);
    EXPECT_EQ(trace.waitExit(30s), 0) << trace.err().text();

    if (!haveCommand("vcd2fst") || !haveCommand("fst2vcd"))
        GTEST_SKIP() << "vcd2fst/fst2vcd (gtkwave) not installed: the trace is not read back";
    const std::string fst = dir.file("trace.fst");
    ASSERT_EQ(std::system(("vcd2fst '" + vcd + "' '" + fst + "' >/dev/null 2>&1").c_str()), 0);
    const vcdtest::Vcd back = vcdtest::parseVcd(commandOutput("fst2vcd '" + fst + "' 2>/dev/null"));
    const auto out2 = vcdtest::valuesOf(back, "fgpio2_out");
    EXPECT_NE(std::find(out2.begin(), out2.end(), vcdtest::bits(0xFFFFFFC0u)), out2.end());
    EXPECT_EQ(out2.back(), vcdtest::bits(0xFFFFFFF9u));
    EXPECT_EQ(vcdtest::valuesOf(back, "digit_left").back(), "110");
    // 0xfffbffff has only bit 18 clear, and the LED is lit by a low level.
    EXPECT_EQ(vcdtest::valuesOf(back, "led").back(), "1");
    // The bridge's terminator at the end is no input of the board; an input set by someone else
    // never reaches the bridge.
    EXPECT_TRUE(vcdtest::valuesOf(back, "fgpio0_in").empty())
        << ::testing::PrintToString(vcdtest::valuesOf(back, "fgpio0_in"));
    // The 0xffffff2f sent above is the level a press of tact switch 1 gives, yet it must not show
    // up as a press.
    EXPECT_TRUE(vcdtest::valuesOf(back, "tact1").empty());
}

TEST_F(CtlTest, TraceForADurationEndsByItself)
{
    auto sim = startSim();
    const std::string vcd = dir.file("timed.vcd");
    ChildProcess trace(boardctl({"trace", "--vcd", vcd, "--for", "1.5s"}));
    ASSERT_TRUE(trace.started());
    ASSERT_TRUE(trace.err().waitForLine("boardctl: recording to " + vcd + " for 1.5s")) << trace.err().text();
    EXPECT_EQ(trace.waitExit(60s), 0) << trace.err().text();
    const vcdtest::Vcd recorded = vcdtest::parseVcd(readFile(vcd));
    EXPECT_EQ(recorded.timescale, "1us");
    EXPECT_EQ(recorded.widths.size(), 18u);
}

} // namespace
