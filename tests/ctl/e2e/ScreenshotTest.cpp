// SPDX-License-Identifier: GPL-3.0-or-later
// Board pictures from boardctl against a BoardSim without firmware (its outputs are set from its
// console and stand still, so every picture is known): the snapshot command, screenshot steps, comparisons that pass and fail
// with their actual and diff pictures and JUnit attachments, the tolerance at and over its limit,
// writing references, a missing reference and one of the wrong size.

#include "tests/ctl/e2e/CtlFixture.h"

#include "picture/BoardRender.h"
#include "picture/HeadlessGui.h"
#include "picture/PictureCompare.h"

#include <QFile>
#include <QImage>

#include <filesystem>
#include <regex>

namespace {

using namespace ctltest;
using testsupport::ChildProcess;

struct Outcome
{
    int exitCode = -1;
    std::string out;
    std::string err;
};

class ScreenshotTest : public CtlTest
{
protected:
    void SetUp() override
    {
        CtlTest::SetUp();
        sim = startSim();
        // LED lit, "3." and "7": levels the simulation keeps and hands to every new bridge.
        for (const char *command : {"out 1 0xfffbffff", "out 2 0xffffff30", "out 3 0xfffffff8"})
            ASSERT_TRUE(sim->command(command));
    }

    // A scenario in the work folder that sets the DIP switches, then runs `steps`.
    std::string scenario(const std::string &name, const std::string &dips, const std::string &steps)
    {
        const std::string path = work + "/" + name + ".yaml";
        std::ofstream(path) << "name: " << name << "\ntimeout: 20s\nsteps:\n  - dip: " << dips
                            << "\n  - sleep: 300ms\n" << steps;
        return path;
    }

    Outcome run(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "run");
        ChildProcess child(boardctl(arguments));
        Outcome outcome;
        if (!child.started())
            return outcome;
        outcome.exitCode = child.waitExit(RUN_DEADLINE).value_or(-1);
        child.out().waitForEnd(5s);
        child.err().waitForEnd(5s);
        outcome.out = child.out().text();
        outcome.err = child.err().text();
        return outcome;
    }

    std::string file(const std::string &name) const { return work + "/" + name; }
    static bool exists(const std::string &path) { return std::filesystem::exists(path); }

    std::unique_ptr<testsupport::BoardSimProcess> sim;
};

// The look of the board the test sets up, with these DIP switches on.
picture::BoardLook stillBoard(std::initializer_list<int> dips)
{
    picture::BoardLook look;
    look.ledLit = true;
    look.leftDigit = 0xCF;
    look.rightDigit = 0x07;
    for (int dip : dips)
        look.dipOn[static_cast<size_t>(dip - 1)] = true;
    return look;
}

} // namespace

TEST_F(ScreenshotTest, SnapshotAndScreenshotStepDrawWhatThePanelWouldShow)
{
    picture::HeadlessGui gui;
    {
        ChildProcess snapshot(boardctl({"snapshot", "--png", file("now.png")}));
        ASSERT_TRUE(snapshot.started());
        ASSERT_EQ(snapshot.waitExit(60s), 0) << snapshot.err().text();
    }
    const QImage now(QString::fromStdString(file("now.png")));
    ASSERT_FALSE(now.isNull());
    EXPECT_EQ(picture::comparePictures(now, picture::renderBoard(stillBoard({}))).differing, 0);

    // Paths of steps are relative to the scenario's folder, not to the current one.
    std::filesystem::create_directories(work + "/cases");
    const std::string path = work + "/cases/shot.yaml";
    std::ofstream(path) << "name: shot\nsteps:\n  - dip: [2, 7]\n  - sleep: 300ms\n  - screenshot: dip27.png\n";
    const Outcome outcome = run({path});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    const QImage shot(QString::fromStdString(work + "/cases/dip27.png"));
    ASSERT_FALSE(shot.isNull()) << outcome.out;
    EXPECT_EQ(picture::comparePictures(shot, picture::renderBoard(stillBoard({2, 7}))).differing, 0);

    ChildProcess usage(boardctl({"snapshot"}));
    ASSERT_TRUE(usage.started());
    EXPECT_EQ(usage.waitExit(30s), 2);
    EXPECT_TRUE(usage.err().waitForText("snapshot needs --png FILE", 5s)) << usage.err().text();
}

TEST_F(ScreenshotTest, PicturesWithoutARuntimeFolderSayNothingOnStandardError)
{
    // As in CI, a container or an SSH session: no XDG_RUNTIME_DIR. Qt's note about the folder it
    // would use instead is nothing the user can act on.
    testsupport::ChildSpec launch = boardctl({"snapshot", "--png", file("quiet.png")});
    launch.environment["XDG_RUNTIME_DIR"] = std::nullopt;
    ChildProcess snapshot(launch);
    ASSERT_TRUE(snapshot.started());
    ASSERT_EQ(snapshot.waitExit(60s), 0) << snapshot.err().text();
    ASSERT_TRUE(snapshot.err().waitForEnd(5s));
    EXPECT_EQ(snapshot.err().text(), "");
    EXPECT_TRUE(exists(file("quiet.png")));
}

TEST_F(ScreenshotTest, ReferencesAreWrittenThenMatchedThenFailWithPicturesAttached)
{
    const std::string check = "  - expect-screenshot: {reference: board.png}\n";
    const std::string same = scenario("same", "[1]", check);

    // No reference yet: the step fails and says how to make one.
    Outcome missing = run({same});
    EXPECT_EQ(missing.exitCode, 1) << missing.out << missing.err;
    EXPECT_NE(missing.out.find("no reference picture " + file("board.png") + "; boardctl run --update-references writes it"),
              std::string::npos) << missing.out;

    const Outcome update = run({"--update-references", same});
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    EXPECT_NE(update.out.find("reference written"), std::string::npos) << update.out;
    ASSERT_TRUE(exists(file("board.png")));
    EXPECT_FALSE(exists(file("board.actual.png"))) << "left over from the missing reference";

    const Outcome match = run({same});
    EXPECT_EQ(match.exitCode, 0) << match.out << match.err;

    // Another DIP switch: two boxes differ; the step fails, writes both pictures and the report
    // attaches them.
    const std::string other = scenario("other", "[2]", check);
    const std::string report = file("report.xml");
    const Outcome mismatch = run({"--junit", report, other});
    EXPECT_EQ(mismatch.exitCode, 1) << mismatch.out << mismatch.err;
    std::smatch counted;
    ASSERT_TRUE(std::regex_search(mismatch.out, counted, std::regex("([0-9]+) of ([0-9]+) pixels differ"))) << mismatch.out;
    const long differing = std::stol(counted[1]);
    const long total = std::stol(counted[2]);
    EXPECT_EQ(total, 289L * 273L);
    EXPECT_GT(differing, 10);
    EXPECT_LT(differing, 200);
    EXPECT_NE(mismatch.out.find("actual " + file("board.actual.png") + ", differences " + file("board.diff.png")),
              std::string::npos) << mismatch.out;
    const QImage actual(QString::fromStdString(file("board.actual.png")));
    const QImage diff(QString::fromStdString(file("board.diff.png")));
    const QImage reference(QString::fromStdString(file("board.png")));
    ASSERT_FALSE(actual.isNull());
    ASSERT_FALSE(diff.isNull());
    const picture::Comparison compared = picture::comparePictures(actual, reference);
    EXPECT_EQ(compared.differing, differing);
    EXPECT_EQ(picture::comparePictures(diff, compared.diff).differing, 0);
    const std::string xml = readFile(report);
    EXPECT_NE(xml.find("[[ATTACHMENT|" + file("board.actual.png") + "]]"), std::string::npos) << xml;
    EXPECT_NE(xml.find("[[ATTACHMENT|" + file("board.diff.png") + "]]"), std::string::npos) << xml;

    // The tolerance: the share that differs passes at the limit and fails just under it.
    const long atLimit = (differing * 1000000L + total - 1) / total; // parts per million, rounded up
    const auto percent = [](long ppm) {
        char text[32];
        std::snprintf(text, sizeof text, "%ld.%04ld%%", ppm / 10000, ppm % 10000);
        return std::string(text);
    };
    const std::string at = scenario("at", "[2]", "  - expect-screenshot: {reference: board.png, tolerance: " +
                                                     percent(atLimit) + "}\n");
    const std::string over = scenario("over", "[2]", "  - expect-screenshot: {reference: board.png, tolerance: " +
                                                         percent(atLimit - 1) + "}\n");
    const Outcome both = run({at, over});
    EXPECT_EQ(both.exitCode, 1) << both.out;
    EXPECT_NE(both.out.find("passed \"at\""), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("FAILED \"over\""), std::string::npos) << both.out;

    // Matching again removes the pictures of the failure.
    EXPECT_EQ(run({same}).exitCode, 0);
    EXPECT_FALSE(exists(file("board.actual.png")));
    EXPECT_FALSE(exists(file("board.diff.png")));
}

TEST_F(ScreenshotTest, AReferenceOfAnotherSizeFailsAndSaysBothSizes)
{
    QImage small(100, 50, QImage::Format_RGB32);
    small.fill(Qt::white);
    ASSERT_TRUE(small.save(QString::fromStdString(file("small.png")), "PNG"));
    std::ofstream(file("notpng.png")) << "not a picture";
    const std::string sized = scenario("sized", "[]", "  - expect-screenshot: small.png\n");
    const std::string broken = scenario("broken", "[]", "  - expect-screenshot: notpng.png\n");
    const Outcome outcome = run({sized, broken});
    EXPECT_EQ(outcome.exitCode, 1) << outcome.out;
    EXPECT_NE(outcome.out.find("the reference is 100x50, the board picture 289x273"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("the reference " + file("notpng.png") + " cannot be read"), std::string::npos)
        << outcome.out;
    EXPECT_TRUE(exists(file("small.actual.png")));
    EXPECT_FALSE(exists(file("small.diff.png")));
}
