// SPDX-License-Identifier: GPL-3.0-or-later
// TLumDigits: properties, setters, blinking, and the pixel drawing of the digit.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "panel/LumDigits.h"

namespace {

// The panel's digit: Height 49, one cell, red on navy with a black outline.
LumDigitsLook panelLook()
{
    LumDigitsLook look;
    look.height = 49;
    look.digitsNumber = 1;
    look.ledOnColor = clRed;
    look.ledOffColor = clGreen;
    look.ledOutLineColor = clBlack;
    look.backgroundColor = clNavy;
    look.ledStatus = true;
    return look;
}

// Edges of the first cell in pixels: H is its height, h the row of the middle segment (49 / 2 =
// 24), L and R its first and last columns, which makes it 25 wide.
constexpr int H = 49, h = 24, L = 0, R = 24;

// One point in the middle of each segment, away from the corner cuts (the lower left segment's
// fill seed itself falls under a cut).
const QPoint kSeeds[7] = {{L + 12, 5}, {R - 7, 14}, {R - 7, H - 13}, {L + 12, H - 5},
                          {L + 5, H - 13}, {L + 5, 14}, {L + 12, h}};
// At (21, 47), inside the decimal point, which bit 7 of the mask lights.
const QPoint kPoint{R - 3, H - 2};

QRgb at(const QImage& image, QPoint p) { return image.pixel(p); }

// Counts exact matches, alpha included, so a blended pixel counts for neither of its colours.
int countColour(const QImage& image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour;
    return n;
}

// Bits 0 to 6 follow the order of kSeeds: top, upper right, lower right, bottom, lower left, upper
// left, middle. For 0x5B the bits 0, 1, 3, 4 and 6 are set, so the lower right, the upper left and
// the point must show the background: the figure 2.
void expectSegments(const QImage& image, int mask, QRgb lit, QRgb background)
{
    for (int bit = 0; bit < 7; ++bit) {
        const QRgb expected = (mask & (1 << bit)) ? lit : background;
        EXPECT_EQ(at(image, kSeeds[bit]), expected) << "segment bit " << bit << " of mask " << mask;
    }
    EXPECT_EQ(at(image, kPoint), (mask & 0x80) ? lit : background) << "point of mask " << mask;
}

// The picture as text: '#' outline, '.' background, 'o' lit, ' ' transparent.
QString asText(const QImage& image, const LumDigitsLook& look)
{
    QString text;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Lit pixels become 'o' in the on and the off colour alike. A '?' in the text is a
            // colour that the look does not contain.
            const QRgb c = image.pixel(x, y);
            text += c == look.ledOutLineColor ? '#'
                    : c == look.backgroundColor ? '.'
                    : c == look.ledOnColor || c == look.ledOffColor ? 'o'
                    : qAlpha(c) == 0 ? ' '
                                     : '?';
        }
        text += '\n';
    }
    return text;
}

// The condition is tried once more after the loop, so a change made by the last round of events
// still counts. Timers fire only while events are processed here.
bool waitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

TEST(LumDigitsDrawing, CellSizeAndOutline)
{
    const QImage image = drawLumDigits(panelLook(), 0);
    ASSERT_EQ(image.size(), QSize(25, 49));
    for (int x = 0; x <= R; ++x) {
        EXPECT_EQ(image.pixel(x, 0), clBlack);
        EXPECT_EQ(image.pixel(x, H - 1), clBlack);
    }
    for (int y = 0; y < H; ++y) {
        EXPECT_EQ(image.pixel(L, y), clBlack);
        EXPECT_EQ(image.pixel(R, y), clBlack);
    }
}

TEST(LumDigitsDrawing, Mask255LightsEverything)
{
    const QImage image = drawLumDigits(panelLook(), 255);
    expectSegments(image, 0xFF, clRed, clNavy);
    // The corner cuts are drawn over lit segments: the corner between top and upper left is dark.
    EXPECT_EQ(image.pixel(L + 5, 5), clNavy);
    // The same cut at the top right, (17, 5), and then at the left end of the middle segment, (5,
    // 24).
    EXPECT_EQ(image.pixel(R - 7, 5), clNavy);
    EXPECT_EQ(image.pixel(L + 5, h), clNavy);
}

TEST(LumDigitsDrawing, Mask0IsCellAndCutsOnly)
{
    const QImage image = drawLumDigits(panelLook(), 0);
    EXPECT_EQ(countColour(image, clRed), 0);
    // Two full rows of 25 and two columns of 47 without the corners: 50 + 94 = 144. The navy rest
    // is 1225 - 144 = 1081, so no pixel is left for a third colour.
    const int outline = 2 * 25 + 2 * (49 - 2);
    EXPECT_EQ(countColour(image, clBlack), outline);
    EXPECT_EQ(countColour(image, clNavy), 25 * 49 - outline);
}

TEST(LumDigitsDrawing, FigureZeroOneTwoAndPoint)
{
    const LumDigitsLook look = panelLook();
    // The masks of 0, 1 and 2, then bit 7, the point without any segment.
    for (int mask : {0x3F, 0x06, 0x5B, 0x80})
        expectSegments(drawLumDigits(look, mask), mask, clRed, clNavy);
    // The point alone: a small filled ellipse in the lower right corner and nothing else lit.
    const QImage point = drawLumDigits(look, 0x80);
    // The limits are loose on purpose of shape: 7 to 23 pixels, within columns 18 to 24 and rows
    // 45 to 48.
    const int lit = countColour(point, clRed);
    EXPECT_GT(lit, 6);
    EXPECT_LT(lit, 24);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 25; ++x)
            if (point.pixel(x, y) == clRed) {
                EXPECT_GE(x, R - 6);
                EXPECT_GE(y, H - 4);
            }
}

TEST(LumDigitsDrawing, SegmentsAreSeparateAndSymmetric)
{
    const LumDigitsLook look = panelLook();
    // Sum of the pixels that each segment lights alone, compared below with the picture of all
    // seven (0x7F). An overlap or a fill running into a neighbour would make the two differ.
    int total = 0;
    for (int bit = 0; bit < 7; ++bit) {
        const int lit = countColour(drawLumDigits(look, 1 << bit), clRed);
        EXPECT_GT(lit, 20) << "segment " << bit;
        total += lit;
    }
    // Every segment fills only its own outline: all seven together light the sum of each alone.
    EXPECT_EQ(countColour(drawLumDigits(look, 0x7F), clRed), total);
    // The right segments mirror the left ones, top mirrors bottom.
    EXPECT_EQ(countColour(drawLumDigits(look, 0x02), clRed), countColour(drawLumDigits(look, 0x20), clRed));
    EXPECT_EQ(countColour(drawLumDigits(look, 0x04), clRed), countColour(drawLumDigits(look, 0x10), clRed));
    EXPECT_EQ(countColour(drawLumDigits(look, 0x01), clRed), countColour(drawLumDigits(look, 0x08), clRed));
}

TEST(LumDigitsDrawing, FigureTwoGolden)
{
    // The pixels of "2" as drawn by this control; any change to the drawing shows here first.
    const char* golden =
#include "golden_digit_5b.inc"
        ;
    // The included file has to consist of string literals, as it is the initializer of golden.
    // They must spell the 49 rows as asText writes them, each with its '\n', the last one too.
    EXPECT_EQ(asText(drawLumDigits(panelLook(), 0x5B), panelLook()).toStdString(), std::string(golden));
}

TEST(LumDigitsDrawing, BitsAboveSevenAreIgnored)
{
    // 0x1FF is 0xFF with bit 8 added; the whole images must be equal.
    EXPECT_EQ(drawLumDigits(panelLook(), 0x1FF), drawLumDigits(panelLook(), 0xFF));
}

TEST(LumDigitsDrawing, SecondDigitCellStaysEmpty)
{
    LumDigitsLook look = panelLook();
    // The second cell adds 24 columns, 25 to 48, for a width of 49. The mask goes to the first
    // cell only, and that cell must look just like a picture with one digit.
    look.digitsNumber = 2;
    const QImage image = drawLumDigits(look, 0xFF);
    ASSERT_EQ(image.width(), 49);
    for (int y = 0; y < H; ++y)
        for (int x = R + 1; x < 49; ++x)
            ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
    EXPECT_EQ(image.copy(0, 0, 25, 49), drawLumDigits(panelLook(), 0xFF));
}

TEST(LumDigitsControl, Defaults)
{
    TLumDigits d;
    EXPECT_EQ(d.height(), 15);
    EXPECT_EQ(d.width(), 15);
    EXPECT_EQ(d.Bevel(), bvNone);
    EXPECT_EQ(d.LedOnColor(), clLime);
    EXPECT_EQ(d.LedOffColor(), clRed);
    EXPECT_EQ(d.LedOutLineColor(), clMaroon);
    EXPECT_EQ(d.BackgroundColor(), clGreen);
    EXPECT_EQ(d.BlinkingSpeed(), 400);
    EXPECT_TRUE(d.LedStatus());
    EXPECT_TRUE(d.IsLedOn());
    EXPECT_FALSE(d.Blinking());
    EXPECT_EQ(d.DigitsNumber(), 1);
    EXPECT_EQ(d.Value(), 8);
    EXPECT_EQ(d.blinkTimer().interval(), 400);
    EXPECT_FALSE(d.blinkTimer().isActive());
    // The default 8 lights only the bottom segment.
    LumDigitsLook look;
    // Whole images are compared, so a default LumDigitsLook must agree with the control's defaults
    // in height and colours as well. 0x08 is bit 3.
    EXPECT_EQ(d.picture(), drawLumDigits(look, 0x08));
}

TEST(LumDigitsControl, IsLedOnIsLedStatus)
{
    // Two controls set up alike, then switched off through one name each; either setter must show
    // in the other's getter and give the same picture.
    TLumDigits a, b;
    for (TLumDigits* d : {&a, &b}) {
        d->resize(25, 49);
        d->setLedOnColor(clRed);
        d->setLedOffColor(clGreen);
        d->setBackgroundColor(clNavy);
        d->setLedOutLineColor(clBlack);
        d->setValue(0xFF);
    }
    a.setIsLedOn(false);
    b.setLedStatus(false);
    EXPECT_FALSE(a.LedStatus());
    EXPECT_FALSE(b.IsLedOn());
    EXPECT_EQ(a.picture(), b.picture());
    // Switched off, the set bits are still drawn, in LedOffColor instead of the background.
    expectSegments(a.picture(), 0xFF, clGreen, clNavy);
}

TEST(LumDigitsControl, WidthFollowsDigitsNumber)
{
    TLumDigits d;
    d.resize(25, 49);
    EXPECT_EQ(d.width(), 25);
    // Changing the number of digits resizes the widget itself: 25 wide for one cell, 25 + 24 = 49
    // for two, without another resize().
    d.setDigitsNumber(2);
    EXPECT_EQ(d.width(), 49);
    EXPECT_EQ(d.picture().width(), 49);
}

TEST(LumDigitsControl, SettersRepaintExceptSpeedAndBevel)
{
    TLumDigits d;
    int before = d.repaintRequests();
    d.setLedOnColor(clRed);
    d.setLedOffColor(clGreen);
    d.setLedOutLineColor(clBlack);
    d.setBackgroundColor(clNavy);
    d.setLedStatus(false);
    d.setIsLedOn(true);
    d.setDigitsNumber(1);
    d.setValue(3);
    d.setBlinking(false);
    // One request for each of the nine calls. setDigitsNumber(1) and setBlinking(false) repeat the
    // current values, so a setter that returned early on an equal value would break this count.
    EXPECT_EQ(d.repaintRequests(), before + 9);
    before = d.repaintRequests();
    d.setBlinkingSpeed(100);
    d.setBevel(bvRaised);
    EXPECT_EQ(d.repaintRequests(), before);
    EXPECT_EQ(d.Bevel(), bvRaised);
}

TEST(LumDigitsControl, BlinkingIntervalChangesWithoutRepaint)
{
    TLumDigits d;
    d.setBlinkingSpeed(1000);
    d.setBlinking(true);
    ASSERT_TRUE(d.blinkTimer().isActive());
    // Taken after setBlinking, which asks for a repaint itself. The new interval must reach the
    // running timer without stopping it.
    const int before = d.repaintRequests();
    d.setBlinkingSpeed(250);
    EXPECT_EQ(d.blinkTimer().interval(), 250);
    EXPECT_EQ(d.BlinkingSpeed(), 250);
    EXPECT_TRUE(d.blinkTimer().isActive());
    EXPECT_EQ(d.repaintRequests(), before);
}

TEST(LumDigitsControl, BlinkTicksInvertLedStatus)
{
    TLumDigits d;
    d.setBlinkingSpeed(10);
    d.setBlinking(true);
    // Waiting for the change and then for the way back needs two ticks, so the status really
    // alternates.
    const bool start = d.LedStatus();
    ASSERT_TRUE(waitFor([&] { return d.LedStatus() != start; }));
    ASSERT_TRUE(waitFor([&] { return d.LedStatus() == start; }));
    d.setBlinking(false);
    EXPECT_FALSE(d.blinkTimer().isActive());
    const bool last = d.LedStatus();
    QElapsedTimer t;
    t.start();
    // 60 ms is six times the interval. Stopping leaves the status as the last tick set it, lit or
    // not.
    while (t.elapsed() < 60)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(d.LedStatus(), last);
}

TEST(LumDigitsControl, PaintsItsPicture)
{
    TLumDigits d;
    d.resize(25, 49);
    d.setLedOnColor(clRed);
    d.setBackgroundColor(clNavy);
    d.setLedOutLineColor(clBlack);
    d.setValue(0x3F);
    // grab() goes through the widget's own painting, while picture() returns the image directly.
    // The conversion gives both a common format for comparing pixels.
    const QImage grabbed = d.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = d.picture();
    ASSERT_EQ(grabbed.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(grabbed.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
}
