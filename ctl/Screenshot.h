// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board picture of boardctl: what the panel's window shows for the board's state, saved as a
// PNG or compared with a reference picture. Drawing needs a QGuiApplication in the process
// (picture::HeadlessGui); call these on the thread that made it.

#include "ctl/BoardState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// Saves the picture of the state now; false with the reason when it cannot be drawn or written.
bool saveScreenshot(const BoardState::Snapshot &state, const std::string &path, std::string *error);
bool saveScreenshot(const BoardState &board, const std::string &path, std::string *error);

struct ScreenshotCheck
{
    bool passed = false;
    std::string expected;
    std::string seen;
    // Pictures written for a failure: the actual picture and, after a comparison, the differences.
    std::vector<std::string> written;
    // A note for the log when it passed (a reference written).
    std::string note;
};

// Compares the picture of the state with the PNG at `reference`, allowing `tolerancePpm` parts per
// million of the pixels to differ. On a mismatch REFERENCE.actual.png and REFERENCE.diff.png are
// written beside it; when it matches, those of an earlier run are removed. With
// `updateReference` the picture becomes the reference instead.
ScreenshotCheck checkScreenshot(const BoardState::Snapshot &state, const std::string &reference,
                                std::uint32_t tolerancePpm, bool updateReference);

// REFERENCE.actual.png and REFERENCE.diff.png ("board.png" -> "board.actual.png").
std::string actualPathOf(const std::string &reference);
std::string diffPathOf(const std::string &reference);

// "0.1%" for 1000 parts per million.
std::string formatShare(std::uint64_t ppm);

} // namespace ctl
