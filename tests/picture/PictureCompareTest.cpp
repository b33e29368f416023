// SPDX-License-Identifier: GPL-3.0-or-later
// Pixel comparison of two pictures, the tolerance as a share of pixels, the picture of the
// differences, PNG files written whole; and the headless application that drawing needs.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "picture/BoardRender.h"
#include "picture/HeadlessGui.h"
#include "picture/PictureCompare.h"

using namespace picture;

namespace {

// Builds small flat pictures, changes single pixels and checks what comparePictures counts and
// paints, then applies the same comparison to a rendered board that went through a PNG file. The
// tolerance rule is checked apart from any picture, on bare numbers. The file test leans on
// comparePictures: its zero means that saving and loading lost no colour. Drawing there needs the
// HeadlessGui object created first.
QImage plain(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

TEST(PictureCompare, CountsDifferingPixelsAndMarksThemRed)
{
    const QImage reference = plain(10, 10, qRgb(10, 20, 30));
    QImage actual = reference;
    // Blue goes from 30 to 31 and nothing else changes, yet the pixel must count: the comparison
    // has no threshold per colour.
    actual.setPixel(2, 3, qRgb(10, 20, 31));
    actual.setPixel(9, 9, qRgb(0, 0, 0));
    const Comparison c = comparePictures(actual, reference);
    EXPECT_EQ(c.differing, 2);
    EXPECT_EQ(c.total, 100);
    ASSERT_EQ(c.diff.size(), reference.size());
    EXPECT_EQ(c.diff.pixel(2, 3), qRgb(255, 0, 0));
    EXPECT_EQ(c.diff.pixel(9, 9), qRgb(255, 0, 0));
    // The rest is grey, so the red stands out.
    const QRgb other = c.diff.pixel(0, 0);
    EXPECT_EQ(qRed(other), qGreen(other));
    EXPECT_EQ(qGreen(other), qBlue(other));
}

TEST(PictureCompare, AlphaAndFormatDoNotCount)
{
    const QImage reference = plain(4, 4, qRgb(200, 100, 50));
    const QImage actual = reference.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(comparePictures(actual, reference).differing, 0);
    // RGB888 packs three bytes per pixel where RGB32 uses four, so a zero here needs a comparison
    // by colour and not by raw memory.
    EXPECT_EQ(comparePictures(reference.convertToFormat(QImage::Format_RGB888), reference).differing, 0);
}

TEST(PictureCompare, ToleranceHoldsAtTheLimitAndFailsOverIt)
{
    struct Case {
        qint64 differing, total, ppm;
        bool within;
    };
    // The limit is inclusive and never rounded up: 1000 ppm of 78897 pixels is 78.897, so 78
    // passes and 79 fails, while 5 of 10000 is exactly 500 ppm and passes.
    const Case cases[] = {
        {0, 78897, 0, true},    {1, 78897, 0, false},  {78, 78897, 1000, true},  {79, 78897, 1000, false},
        {1, 1000, 1000, true},  {2, 1000, 1000, false}, {1000, 1000, PPM, true}, {5, 10000, 500, true},
        {6, 10000, 500, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withinTolerance(c.differing, c.total, c.ppm), c.within)
            << c.differing << " of " << c.total << " at " << c.ppm << " ppm";
}

TEST(PictureFiles, PngIsWrittenWholeAndReadsBackTheSame)
{
    HeadlessGui gui;
    ASSERT_TRUE(canDraw());
    QTemporaryDir dir;
    const QImage board = renderBoard(BoardLook{});
    const QString path = dir.filePath(QStringLiteral("board.png"));
    QString error;
    ASSERT_TRUE(savePng(board, path, &error)) << error.toStdString();
    const QImage back(path);
    EXPECT_EQ(back.size(), SIZE);
    EXPECT_EQ(comparePictures(back, board).differing, 0);

    const QString missing = dir.filePath(QStringLiteral("no/such/folder/board.png"));
    // The parent folders do not exist, and savePng must fail with the path at the front of its
    // error instead of creating them.
    EXPECT_FALSE(savePng(board, missing, &error));
    EXPECT_TRUE(error.startsWith(missing)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(missing));
    // Nothing but the picture is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("board.png")});
}
