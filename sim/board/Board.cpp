// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/board/Board.h"

namespace nBoardSim {

BoardState powerOnState()
{
    BoardState board;
    // 0x3F in the low byte clears bits 6 and 7, so the active-high switches 3 and 4 read released.
    board.inputs = {0xFFFFFF3F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    board.outputs = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    board.gpioInput = 0xFFFFFF3F;
    return board;
}

} // namespace nBoardSim
