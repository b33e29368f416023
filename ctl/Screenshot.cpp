// SPDX-License-Identifier: GPL-3.0-or-later
#include "ctl/Screenshot.h"

#include "board/Wiring.h"
#include "picture/BoardRender.h"
#include "picture/HeadlessGui.h"
#include "picture/PictureCompare.h"

#include <QFile>
#include <QImageReader>

#include <cstdio>

namespace ctl {

namespace {

// What the panel shows for these port values: before a port's first value the digits are all lit
// and the LED shown, as the window starts.
picture::BoardLook boardLook(const BoardState::Snapshot &state)
{
    picture::BoardLook look;
    const auto output = [&](int port) { return state.outputs[static_cast<std::size_t>(port)]; };
    // An output without a value stays empty and leaves the default look alone, while an input
    // without one falls back to its entry in INITIAL_INPUTS, so the switches can be worked out
    // before the first input arrives.
    const auto input = [&](int port) {
        const auto value = state.inputs[static_cast<std::size_t>(port)];
        return value ? *value : board::INITIAL_INPUTS[static_cast<std::size_t>(port)];
    };
    if (const auto led = output(board::LED_PORT))
        look.ledLit = board::ledLit(*led);
    if (const auto left = output(board::LEFT_DIGIT_PORT))
        look.leftDigit = board::digitMask(*left);
    if (const auto right = output(board::RIGHT_DIGIT_PORT))
        look.rightDigit = board::digitMask(*right);
    // Switches count from 1 and the look's arrays from 0, hence n - 1 as the index here and for
    // the DIP switches below.
    for (int n = 1; n <= board::TACT_COUNT; ++n)
        look.tactPressed[static_cast<std::size_t>(n - 1)] = board::tactPressed(input(board::TACT_PORT), n);
    const std::uint8_t dips = board::dipOnMask(input(board::DIP_PORT));
    for (int n = 1; n <= board::DIP_COUNT; ++n)
        look.dipOn[static_cast<std::size_t>(n - 1)] = (dips & board::dipBit(n)) != 0;
    look.link = state.relayEnded ? picture::Link::Failed : picture::Link::Connected;
    return look;
}

// Leaves *image untouched when it fails. The check comes first because drawing needs the
// QGuiApplication.
bool render(const BoardState::Snapshot &state, QImage *image, std::string *error)
{
    if (!picture::canDraw()) {
        *error = "the board picture cannot be drawn in this process (no QGuiApplication)";
        return false;
    }
    *image = picture::renderBoard(boardLook(state));
    return true;
}

// Writes *error only on failure, so a caller can pass the same string to several saves.
bool save(const QImage &image, const std::string &path, std::string *error)
{
    QString why;
    if (picture::savePng(image, QString::fromStdString(path), &why))
        return true;
    *error = why.toStdString();
    return false;
}

std::string sizeText(QSize size)
{
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

// The suffix test is case-sensitive and wants at least one character before it: "board.png" gives
// "board", while "board.PNG" and a bare ".png" come back whole.
std::string withoutPng(const std::string &path)
{
    const std::string suffix = ".png";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        return path.substr(0, path.size() - suffix.size());
    return path;
}

} // namespace

std::string actualPathOf(const std::string &reference)
{
    return withoutPng(reference) + ".actual.png";
}

std::string diffPathOf(const std::string &reference)
{
    return withoutPng(reference) + ".diff.png";
}

std::string formatShare(std::uint64_t ppm)
{
    // Up to four decimals of a percent, without trailing zeros.
    char text[32];
    // 10000 ppm are one percent, so the quotient is the whole percent and the remainder its four
    // decimals. The padding to four digits matters: 50 ppm becomes "0.0050", not "0.50".
    std::snprintf(text, sizeof text, "%llu.%04llu", static_cast<unsigned long long>(ppm / 10000),
                  static_cast<unsigned long long>(ppm % 10000));
    std::string s = text;
    // The loop stops at the point at the latest, so zeros of the whole part survive: 100000 ppm
    // goes from "10.0000" to "10." and ends as "10%".
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s + "%";
}

bool saveScreenshot(const BoardState::Snapshot &state, const std::string &path, std::string *error)
{
    QImage image;
    // Nothing is written to the path when the drawing fails, since the save runs only after a
    // successful render.
    return render(state, &image, error) && save(image, path, error);
}

bool saveScreenshot(const BoardState &board, const std::string &path, std::string *error)
{
    // One snapshot is taken and drawn, so later changes of the board do not reach a picture half
    // made.
    return saveScreenshot(board.snapshot(), path, error);
}

// Draws first, then either stores the picture as the reference or goes through missing,
// unreadable, wrongly sized and differing references in that order. The first that applies decides
// `seen`; `passed` is set only on the two successful ways out.
ScreenshotCheck checkScreenshot(const BoardState::Snapshot &state, const std::string &reference,
                                std::uint32_t tolerancePpm, bool updateReference)
{
    ScreenshotCheck check;
    const std::string actualPath = actualPathOf(reference);
    const std::string diffPath = diffPathOf(reference);
    QImage actual;
    std::string error;
    // Without a picture there is nothing to store or compare, so this returns before any file is
    // touched, pictures of an earlier failure included.
    if (!render(state, &actual, &error)) {
        check.expected = "the board picture";
        check.seen = error;
        return check;
    }
    // Pictures of an earlier failure must not be taken for this run's.
    const auto removeOld = [&] {
        QFile::remove(QString::fromStdString(actualPath));
        QFile::remove(QString::fromStdString(diffPath));
    };
    // Adds to `seen` when the save fails, so each caller must set `seen` before calling it. Only a
    // file that was really saved is listed in `written`.
    const auto writeActual = [&] {
        if (save(actual, actualPath, &error))
            check.written.push_back(actualPath);
        else
            check.seen += "; the actual picture could not be written: " + error;
    };

    if (updateReference) {
        check.expected = "reference " + reference + " written";
        // The old failure pictures go only after the new reference is saved; a failed save leaves
        // them in place.
        if (!save(actual, reference, &error)) {
            check.seen = error;
            return check;
        }
        removeOld();
        check.passed = true;
        check.note = "reference written";
        return check;
    }

    check.expected = "the board picture matching " + reference + " (at most " + formatShare(tolerancePpm) +
                     " of the pixels differing)";
    // Asked separately from reading, so that a reference not made yet gets the hint about
    // --update-references and a damaged one gets the reader's own error.
    if (!QFile::exists(QString::fromStdString(reference))) {
        check.seen = "no reference picture " + reference + "; boardctl run --update-references writes it";
        writeActual();
        return check;
    }
    QImageReader reader(QString::fromStdString(reference));
    const QImage expected = reader.read();
    if (expected.isNull()) {
        check.seen = "the reference " + reference + " cannot be read: " + reader.errorString().toStdString();
        writeActual();
        return check;
    }
    // Pixels are compared only between pictures of equal size. On this way out the actual picture
    // is written, but no differences picture.
    if (expected.size() != actual.size()) {
        check.seen = "the reference is " + sizeText(expected.size()) + ", the board picture " +
                     sizeText(actual.size());
        writeActual();
        return check;
    }
    const picture::Comparison comparison = picture::comparePictures(actual, expected);
    if (picture::withinTolerance(comparison.differing, comparison.total, tolerancePpm)) {
        removeOld();
        check.passed = true;
        return check;
    }
    // Rounds up to the next part per million, so that a tiny difference is not reported as 0%: 1
    // pixel of 3000000 gives (1000000 + 2999999) / 3000000 = 1 ppm, printed as "0.0001%".
    const std::uint64_t sharePpm =
        static_cast<std::uint64_t>((comparison.differing * picture::PPM + comparison.total - 1) / comparison.total);
    check.seen = std::to_string(comparison.differing) + " of " + std::to_string(comparison.total) +
                 " pixels differ (" + formatShare(sharePpm) + "); actual " + actualPath + ", differences " + diffPath;
    writeActual();
    if (save(comparison.diff, diffPath, &error))
        check.written.push_back(diffPath);
    else
        check.seen += "; the differences could not be written: " + error;
    return check;
}

} // namespace ctl
