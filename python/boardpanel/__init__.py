# SPDX-License-Identifier: GPL-3.0-or-later
"""Drive and check the BoardPanel board from Python.

    from boardpanel import Board, BoardTimeout

    with Board.start_sim() as board:        # a private BoardSim with the demo firmware
        board.press(1, hold=0.1)
        board.wait_digits("01", within=2.0)
        assert board.digits == "01"

The same C++ code as boardctl drives the board, through a PinRelay child. The pytest plugin
(boardpanel.pytest_plugin) adds a `board` fixture and the options --board-start-sim,
--board-pid and --board-vcd.
"""

from ._board import Board, BoardError, BoardTimeout, Change, ScenarioResult, Trace

__all__ = ["Board", "BoardError", "BoardTimeout", "Change", "ScenarioResult", "Trace"]
