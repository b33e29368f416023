// SPDX-License-Identifier: GPL-3.0-or-later
// The panel's plain logic: port values, switch mapping, bridge lines, window sizes, line
// splitting and the search for the bridge program.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "picture/BoardPicture.h"
#include "panel/BridgeLine.h"
#include "panel/LineSplitter.h"
#include "panel/PanelViews.h"
#include "panel/PortValues.h"
#include "panel/RelayLocator.h"

using namespace PortValues;

// Columns run from 1 on the left to 32 on the right, so column c shows bit 32 - c: column 1 is bit
// 31 and column 32 is bit 0.
TEST(PortValues, ColumnsCountFromBit31)
{
    EXPECT_EQ(bitOfColumn(1), 31);
    EXPECT_EQ(bitOfColumn(32), 0);
    EXPECT_TRUE(columnBit(0x80000000u, 1));
    EXPECT_TRUE(columnBit(0x1u, 32));
    EXPECT_FALSE(columnBit(0x1u, 31));
}

TEST(PortValues, InitialInputs)
{
    // Port 0 differs from the others in bits 7 and 6, which are low at rest: the low byte is 0x3F,
    // binary 0011 1111.
    EXPECT_EQ(INITIAL_INPUTS[0], 0xFFFFFF3Fu);
    for (int p = 1; p < PORT_COUNT; ++p)
        EXPECT_EQ(INITIAL_INPUTS[static_cast<size_t>(p)], 0xFFFFFFFFu);
}

// The four switches do not share one polarity. Switches 1 and 2 set bits 7 and 6 when pressed,
// switches 3 and 4 clear bits 5 and 4. Releasing restores the resting level, so each press and
// release pair comes back to v.
TEST(PortValues, TactSwitchTable)
{
    // The resting value of port 0, the same as INITIAL_INPUTS[0].
    const quint32 v = 0xFFFFFF3Fu;
    EXPECT_EQ(tactSwitch(v, 1, true), 0xFFFFFFBFu); // "4": bit 7 set on press
    EXPECT_EQ(tactSwitch(0xFFFFFFBFu, 1, false), v);
    EXPECT_EQ(tactSwitch(v, 2, true), 0xFFFFFF7Fu); // "3": bit 6
    EXPECT_EQ(tactSwitch(0xFFFFFF7Fu, 2, false), v);
    EXPECT_EQ(tactSwitch(v, 3, true), 0xFFFFFF1Fu); // "2": bit 5 cleared on press
    EXPECT_EQ(tactSwitch(0xFFFFFF1Fu, 3, false), v);
    EXPECT_EQ(tactSwitch(v, 4, true), 0xFFFFFF2Fu); // "1": bit 4
    EXPECT_EQ(tactSwitch(0xFFFFFF2Fu, 4, false), v);
    // Other bits keep their values.
    EXPECT_EQ(tactSwitch(0x00000000u, 4, false), 0x00000010u);
    // Number 0 stands for no switch, the answer tactSwitchOfKey gives for a foreign key, and
    // leaves the value alone.
    EXPECT_EQ(tactSwitch(v, 0, true), v);
}

// The box at index i clears bit 7 - i when it is on: index 0 gives 0x7F in the low byte, index 7
// gives 0xFE. The upper 24 bits stay set throughout.
TEST(PortValues, DipSwitchIsActiveLow)
{
    // The braces matter: without them the array would hold undefined values instead of all boxes
    // off.
    std::array<bool, 8> boxes{};
    EXPECT_EQ(dipSwitch(boxes), 0xFFFFFFFFu);
    boxes[0] = true;
    EXPECT_EQ(dipSwitch(boxes), 0xFFFFFF7Fu);
    boxes.fill(true);
    EXPECT_EQ(dipSwitch(boxes), 0xFFFFFF00u);
    boxes.fill(false);
    boxes[7] = true;
    EXPECT_EQ(dipSwitch(boxes), 0xFFFFFFFEu);
}

TEST(PortValues, IndicatorMapping)
{
    // The LED is lit while bit 18 is low. 0xFFFBFFFF has just that bit cleared, and 0x00040000 has
    // just that bit set.
    EXPECT_TRUE(ledLit(0xFFFBFFFFu));
    EXPECT_FALSE(ledLit(0x00040000u));
    // Segments are active low too, so the mask is the inverted low byte: 0xC0 becomes 0x3F, and
    // 0xFF becomes 0, a dark digit.
    EXPECT_EQ(digitMask(0xC0u), 0x3F);
    EXPECT_EQ(digitMask(0xFFu), 0);
    // The upper bits have no say: only the low byte 0x00 counts, and inverted it lights
    // everything.
    EXPECT_EQ(digitMask(0x12345600u), 0xFF);
}

TEST(BridgeLine, Parses)
{
    // For a row that is not valid, port and value are only fillers and are not compared.
    struct Row {
        const char* line;
        bool valid;
        int port;
        quint32 value;
    };
    // Ports 0 to 4 are accepted and 5 is the first one refused. The port must stand directly
    // before the colon and the value must convert as a whole, so "0 :$1" and "0:$12 34" fail. Echo
    // lines that begin with "IN:" are no port lines either.
    const Row rows[] = {
        {"0:$ffffff3f", true, 0, 0xFFFFFF3Fu},
        {"4:$00000000", true, 4, 0},
        {"3:$000000FF", true, 3, 0xFF},
        {"2:$DeadBeef", true, 2, 0xDEADBEEFu},
        {"1:$ffffffff", true, 1, 0xFFFFFFFFu},
        {"1:$5", true, 1, 5},
        {"2:$123456789", true, 2, 0x12345678u}, // only "$" and eight digits
        {"2:12", true, 2, 12},                  // a decimal value converts too
        {"2:0x1F", true, 2, 0x1F},
        {"IN:0:$ffffff3f", false, 0, 0},
        {"5:$00000000", false, 0, 0},
        {"9:$0", false, 0, 0},
        {"0:", false, 0, 0},
        {"0:$", false, 0, 0},
        {"0:$xyz", false, 0, 0},
        {"0:$12 34", false, 0, 0},
        {"0 :$1", false, 0, 0},
        {"", false, 0, 0},
        {"0", false, 0, 0},
        {"Waiting for simulation to get ready.", false, 0, 0},
    };
    for (const Row& row : rows) {
        const auto parsed = parseBridgeLine(QString::fromLatin1(row.line));
        // This has to be an ASSERT: reading through parsed when it holds nothing would be
        // undefined.
        ASSERT_EQ(parsed.has_value(), row.valid) << row.line;
        if (row.valid) {
            EXPECT_EQ(parsed->port, row.port) << row.line;
            EXPECT_EQ(parsed->value, row.value) << row.line;
        }
    }
}

// The parser takes lower case with leading zeros as well as this shorter form. Zero still needs
// one digit, as "2:$" would have no value.
TEST(BridgeLine, FormatsUpperCaseWithoutLeadingZeros)
{
    EXPECT_EQ(formatPortLine(0, 0xFFFFFF3Fu), QStringLiteral("0:$FFFFFF3F"));
    EXPECT_EQ(formatPortLine(2, 0), QStringLiteral("2:$0"));
    EXPECT_EQ(formatPortLine(4, 0x9999), QStringLiteral("4:$9999"));
}

TEST(PanelViews, SizesOfEveryMenuSequence)
{
    // Every sequence of up to six menu clicks, against the table of sizes.
    for (int length = 0; length <= 6; ++length) {
        // Bit i of the number is click i: set means the status item, clear means the log item.
        // Counting to 2^length thus visits each sequence once, 127 in all for lengths 0 to 6.
        for (int bits = 0; bits < (1 << length); ++bits) {
            PanelViews views;
            bool log = false, status = false, statusWasOff = false;
            for (int i = 0; i < length; ++i) {
                if (bits & (1 << i)) {
                    views.toggleStatus();
                    status = !status;
                    // Stays true once the status view has been switched off, because the window
                    // does not return to its first width.
                    statusWasOff = statusWasOff || !status;
                } else {
                    views.toggleLog();
                    log = !log;
                }
                // Two status clicks in a row show it: the first gives 892 x 410, the second 300 x
                // 310 and not the 290 x 310 of the start. Log clicks change only the height.
                const int width = status ? 892 : statusWasOff ? 300 : 290;
                const int height = (log || status) ? 410 : 310;
                ASSERT_EQ(views.size(), QSize(width, height)) << "sequence " << bits << " length " << length;
                ASSERT_EQ(views.logView(), log);
                ASSERT_EQ(views.statusView(), status);
            }
        }
    }
}

namespace {

// Feeds all chunks to one splitter, since an end of line may be cut in two by a chunk border, and
// gathers the lines in order.
QStringList splitAll(const QList<QByteArray>& chunks, bool withTail = true)
{
    LineSplitter splitter;
    QByteArrayList lines;
    for (const QByteArray& chunk : chunks)
        splitter.feed(chunk, lines);
    QByteArray tail;
    // takeTail answers false when nothing is left over, so no empty line is added after text that
    // ends properly.
    if (withTail && splitter.takeTail(tail))
        lines.append(tail);
    QStringList text;
    for (const QByteArray& l : lines)
        text.append(QString::fromLatin1(l));
    return text;
}

} // namespace

TEST(LineSplitter, EndsOfLine)
{
    const QStringList expected{"a", "b", "c", "d"};
    EXPECT_EQ(splitAll({"a\nb\nc\nd\n"}), expected);
    EXPECT_EQ(splitAll({"a\r\nb\r\nc\r\nd\r\n"}), expected);
    EXPECT_EQ(splitAll({"a\rb\rc\rd\r"}), expected);
    EXPECT_EQ(splitAll({"a\r\nb\rc\nd"}), expected);
    // Empty lines are lines too.
    EXPECT_EQ(splitAll({"a\n\nb\r\r\n"}), (QStringList{"a", "", "b", ""}));
}

TEST(LineSplitter, AcrossChunks)
{
    const QStringList expected{"0:$1", "1:$2", "2:$3"};
    // The "\r" closing one chunk and the "\n" opening the next are a single end of line; counted
    // separately they would give an empty line.
    EXPECT_EQ(splitAll({"0:$", "1\r", "\n1:$2\r", "\n", "2:$3\r\n"}), expected);
    EXPECT_EQ(splitAll({"0:$1\r", "1:$2\r", "2:$3\r"}), expected);
    // Byte by byte.
    QList<QByteArray> bytes;
    // Going through a QByteArray leaves out the terminating zero that a loop over the literal
    // itself would include.
    for (char c : QByteArray("0:$1\r\n1:$2\r2:$3\n"))
        bytes.append(QByteArray(1, c));
    EXPECT_EQ(splitAll(bytes), expected);
}

TEST(LineSplitter, TailAtTheEnd)
{
    EXPECT_EQ(splitAll({"a\nunfinished"}), (QStringList{"a", "unfinished"}));
    // Without asking for the tail, the unfinished text must not turn up as a line.
    EXPECT_EQ(splitAll({"a\nunfinished"}, false), QStringList{"a"});
    // A lone "\r" at the very end completes the line, and no empty tail may follow.
    EXPECT_EQ(splitAll({"a\r"}), QStringList{"a"});
}

namespace {

// The file is never run; what the search looks at is the execute permission, which has to be set
// explicitly because a newly created file does not have it.
void makeProgram(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

TEST(RelayLocator, OwnFolderFirstThenPathNeverCurrentDirectory)
{
    QTemporaryDir dir;
    QDir root(dir.path());
    // bin1 holds no program at first, so the search has to go on to bin2.
    for (const char* sub : {"own", "bin1", "bin2", "cwd", "empty"})
        root.mkdir(QString::fromLatin1(sub));
    makeProgram(root.filePath("own/PinRelay"));
    makeProgram(root.filePath("bin2/PinRelay"));
    makeProgram(root.filePath("cwd/PinRelay"));
    const QString path = root.filePath("bin1") + ":" + root.filePath("bin2");

    EXPECT_EQ(findRelayProgram("PinRelay", root.filePath("own"), path), root.filePath("own/PinRelay"));
    EXPECT_EQ(findRelayProgram("PinRelay", root.filePath("empty"), path), root.filePath("bin2/PinRelay"));

    // The current directory belongs to the whole process, so it is restored below for the tests
    // that follow.
    const QString saved = QDir::currentPath();
    // From here "." leads to an executable PinRelay, so a search that used such an entry would
    // return it instead of an empty string.
    ASSERT_TRUE(QDir::setCurrent(root.filePath("cwd")));
    // Empty and relative PATH entries would mean the current directory: they are skipped.
    EXPECT_EQ(findRelayProgram("PinRelay", root.filePath("empty"), "::.:cwd:" + root.filePath("bin1")), QString());
    EXPECT_EQ(findRelayProgram("PinRelay", QString(), QString()), QString());
    QDir::setCurrent(saved);

    // A file that is not executable does not count.
    QFile plain(root.filePath("bin1/PinRelay"));
    // Opening for writing creates the file without execute permission. bin1 comes before bin2, so
    // a check for mere existence would stop here.
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(findRelayProgram("PinRelay", root.filePath("empty"), path), root.filePath("bin2/PinRelay"));
}

TEST(BoardPicture, SizesAndTheLedUnderItsImage)
{
    const QImage board = BoardPicture::board();
    EXPECT_EQ(board.size(), QSize(286, 224));
    EXPECT_EQ(board.depth(), 24);
    // The board's dark LED body lies exactly under the lit-LED image at 262, 17 (6 x 5), on the PCB.
    const QRgb body = board.pixel(BoardPicture::LED_X + 3, BoardPicture::LED_Y + 2);
    // All 30 pixels must equal the one in the middle, otherwise the dark body would be smaller
    // than the lit image laid over it.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(board.pixel(BoardPicture::LED_X + x, BoardPicture::LED_Y + y), body);
    // Four rows above the LED the green of the PCB must show, which proves that the body does not
    // reach that far.
    EXPECT_GT(qGreen(board.pixel(BoardPicture::LED_X + 3, BoardPicture::LED_Y - 4)), qRed(body));
    const QImage led = BoardPicture::ledOn();
    EXPECT_EQ(led.size(), QSize(6, 5));
    EXPECT_EQ(led.pixel(0, 0), qRgb(128, 255, 0));
    EXPECT_EQ(BoardPicture::icon().size(), QSize(32, 32));
}
