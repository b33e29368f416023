# SPDX-License-Identifier: GPL-3.0-or-later
"""The demo firmware's counter: "1" counts up, "2" counts down, "3" resets it.

Run with the plugin of the boardpanel package:
    python3 -m pytest examples/python --board-start-sim
"""

import pytest

from boardpanel import BoardTimeout


def test_counts_up_and_down(board):
    board.press(3)                      # start from 00 whatever came before
    board.wait_digits("00")
    board.press(1)
    board.press(1)
    board.press(1, hold=0.3)
    board.wait_digits("03", within=2.0)
    board.press(2)
    board.wait_digits("02")
    assert board.output(3) & 0xFF == 0xA4   # segments of "2", active low


@pytest.mark.parametrize("presses,shown", [(0, "00"), (1, "01"), (10, "0A"), (16, "10")])
def test_counts_in_hex(board, presses, shown):
    board.press(3)
    board.wait_digits("00")
    for _ in range(presses):
        board.press(1, hold=0.05)
    board.wait_digits(shown)


def test_a_count_that_never_comes_times_out(board):
    board.press(3)
    board.wait_digits("00")
    board.press(1)
    with pytest.raises(BoardTimeout, match='saw digits "01"'):
        board.wait_digits("02", within=0.5)
